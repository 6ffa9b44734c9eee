#include "parser/aggregate.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <unordered_map>

#include "parser/number_text.h"
#include "parser/text_space.h"

namespace brenvik::parser {

namespace {

enum class Section { kNone, kBuckets, kHosts, kIPs, kErrors, kTotals };

std::optional<Section> sectionOf(std::string_view line) {
  if (line == "BUCKETS") return Section::kBuckets;
  if (line == "HOSTS") return Section::kHosts;
  if (line == "IPS") return Section::kIPs;
  if (line == "ERRORS") return Section::kErrors;
  if (line == "TOTALS") return Section::kTotals;
  return std::nullopt;
}

void addCount(CountMap& map, std::string_view key, std::int64_t n) {
  if (auto it = map.find(key); it != map.end()) {
    it->second = addSaturating(it->second, n);
  } else {
    map.emplace(std::string(key), n);
  }
}

// Whole seconds of a time, truncated toward zero and held within range.
Instant secondsOf(double t) {
  constexpr double kLimit = 9223372036854775807.0;  // 2^63
  std::int64_t s;
  if (t >= kLimit) {
    s = std::numeric_limits<std::int64_t>::max();
  } else if (t < -kLimit) {
    s = std::numeric_limits<std::int64_t>::min();
  } else {
    s = std::int64_t(t);
  }
  return Instant(std::chrono::seconds(s));
}

class Reader {
 public:
  void line(std::string_view text) {
    if (text.empty()) return;
    if (auto s = sectionOf(text)) {
      section_ = *s;
      sawSection_ = true;
      return;
    }
    switch (section_) {
      case Section::kNone:
        break;
      case Section::kBuckets:
        bucketLine(text);
        break;
      case Section::kHosts:
        hostLine(text);
        break;
      case Section::kIPs:
        ipLine(text);
        break;
      case Section::kErrors:
        errorLine(text);
        break;
      case Section::kTotals:
        totalsLine(text);
        break;
    }
  }

  Result<AggregatedHistory> finish() {
    if (!sawSection_) return fail("no aggregation output received from server");
    out_.buckets.reserve(buckets_.size());
    for (auto& [start, bucket] : buckets_) out_.buckets.push_back(bucket);
    std::sort(out_.buckets.begin(), out_.buckets.end(),
              [](const AggregatedBucket& a, const AggregatedBucket& b) { return a.time < b.time; });
    return std::move(out_);
  }

 private:
  void bucketLine(std::string_view text) {
    splitFields(text, fields_);
    if (fields_.size() < 7) return;
    auto start = readInt64(fields_[0]);
    if (!start || !start->inRange) return;
    auto [it, added] = buckets_.try_emplace(start->value);
    AggregatedBucket& b = it->second;
    if (added) b.time = Instant(std::chrono::seconds(start->value));
    std::int64_t* counters[] = {&b.requests,  &b.bytes,     &b.status2xx,
                                &b.status3xx, &b.status4xx, &b.status5xx};
    for (std::size_t k = 0; k < 6; ++k) *counters[k] = addSaturating(*counters[k], intOrZero(fields_[k + 1]));
  }

  void hostLine(std::string_view text) {
    splitFields(text, fields_);
    if (fields_.size() < 2) return;
    std::int64_t n = intOrZero(fields_[0]);
    if (fields_.size() == 2) {
      addCount(out_.topHosts, fields_[1], n);
      return;
    }
    joined_.assign(fields_[1]);
    for (std::size_t k = 2; k < fields_.size(); ++k) {
      joined_ += ' ';
      joined_.append(fields_[k]);
    }
    addCount(out_.topHosts, joined_, n);
  }

  void ipLine(std::string_view text) {
    splitFields(text, fields_);
    if (fields_.size() < 2) return;
    addCount(out_.topIPs, fields_[1], intOrZero(fields_[0]));
  }

  void errorLine(std::string_view text) {
    std::string_view parts[6];
    std::size_t count = 0, pos = 0;
    while (count < 6) {
      std::size_t tab = text.find('\t', pos);
      parts[count++] = text.substr(pos, tab == std::string_view::npos ? std::string_view::npos : tab - pos);
      if (tab == std::string_view::npos) break;
      pos = tab + 1;
    }
    if (count < 6) return;
    auto time = readFloat64(parts[0]);
    if (!time) return;
    ErrorEntry e;
    e.time = secondsOf(*time);
    e.status = intOrZero(parts[1]);
    e.method.assign(parts[2]);
    e.uri.assign(parts[3]);
    e.host.assign(parts[4]);
    e.remoteIP.assign(parts[5]);
    out_.errors.push_back(std::move(e));
  }

  void totalsLine(std::string_view text) {
    splitFields(text, fields_);
    if (fields_.size() < 2) return;
    out_.totalRequests = addSaturating(out_.totalRequests, intOrZero(fields_[0]));
    out_.totalBytes = addSaturating(out_.totalBytes, intOrZero(fields_[1]));
    if (fields_.size() >= 3) out_.durationSumSecs += readFloat64(fields_[2]).value_or(0);
  }

  Section section_ = Section::kNone;
  bool sawSection_ = false;
  AggregatedHistory out_;
  std::unordered_map<std::int64_t, AggregatedBucket> buckets_;
  std::vector<std::string_view> fields_;
  std::string joined_;
};

}  // namespace

Result<AggregatedHistory> parseAggregatedOutput(std::string_view text) {
  Reader reader;
  text = trimSpace(text);
  std::size_t pos = 0;
  while (pos <= text.size()) {
    std::size_t nl = text.find('\n', pos);
    std::size_t end = nl == std::string_view::npos ? text.size() : nl;
    reader.line(trimSpace(text.substr(pos, end - pos)));
    if (nl == std::string_view::npos) break;
    pos = nl + 1;
  }
  return reader.finish();
}

}  // namespace brenvik::parser
