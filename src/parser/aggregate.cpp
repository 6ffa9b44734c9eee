/*
 * Parses the line-based report of a history job into an AggregatedHistory. parseAggregatedOutput
 * cuts the text into lines and feeds them to one Reader, whose current section decides how a data
 * line is read. Bucket, ranking and latency rows gather in maps keyed by hour until finish checks
 * them against the hour's requests and moves them out. A malformed row is dropped alone, while a
 * FAILED record or a missing DONE fails the whole report. Sums saturate, so huge counts cannot
 * wrap round to small ones that would pass the checks.
 */
#include "parser/aggregate.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <unordered_map>

#include "parser/number_text.h"
#include "parser/text_space.h"

namespace brenvik::parser {

namespace {

// kNone holds before the first header and after DONE; data lines met there are ignored.
enum class Section { kNone, kBuckets, kHosts, kIPs, kLatency, kPaths, kErrorPaths, kErrors };

constexpr std::string_view kFailedRecord = "FAILED ";
constexpr double kLongestDuration = 1e12;  // seconds summed in one hour

std::optional<Section> sectionOf(std::string_view line) {
  if (line == "BUCKETS") return Section::kBuckets;
  if (line == "HOSTS") return Section::kHosts;
  if (line == "IPS") return Section::kIPs;
  if (line == "LATENCY") return Section::kLatency;
  if (line == "PATHS") return Section::kPaths;
  if (line == "ERRORPATHS") return Section::kErrorPaths;
  if (line == "ERRORS") return Section::kErrors;
  return std::nullopt;
}

// Looks the key up as a view first, so a string is built only for a name that is new to the map.
void addCount(CountMap& map, std::string_view key, std::int64_t n) {
  if (auto it = map.find(key); it != map.end()) {
    it->second = addSaturating(it->second, n);
  } else {
    map.emplace(std::string(key), n);
  }
}

// The report's text escapes undone: \\ \n \r \t \0; any other backslash
// stays as it is.
std::string unescapeField(std::string_view text) {
  if (text.find('\\') == std::string_view::npos) return std::string(text);
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // A backslash at the very end has nothing to pair with and is kept.
    if (c != '\\' || i + 1 == text.size()) {
      out += c;
      continue;
    }
    switch (text[i + 1]) {
      case '\\':
        out += '\\';
        break;
      case 'n':
        out += '\n';
        break;
      case 'r':
        out += '\r';
        break;
      case 't':
        out += '\t';
        break;
      case '0':
        out += '\0';
        break;
      default:
        out += c;
        // Goes round the ++i below, so the character after an unknown escape is read on its own:
        // \x stays \x.
        continue;
    }
    // Steps over the second character of the pair. The three characters \\n therefore give a
    // backslash and an n, not a newline.
    ++i;
  }
  return out;
}

// A time of the report (hour or second): an integer in 0..kLatestTime.
std::optional<std::int64_t> readTime(std::string_view text) {
  auto t = readInt64(text);
  if (!t || !t->inRange || t->value < 0 || t->value > kLatestTime) return std::nullopt;
  return t->value;
}

// A count: a non-negative integer, held at the 64-bit limit beyond it.
std::optional<std::int64_t> readCount(std::string_view text) {
  auto n = readInt64(text);
  if (!n || n->value < 0) return std::nullopt;
  return n->value;
}

// A value that is unreadable, negative, not finite or too large counts as 0, so the rest of its
// row can still be used.
double readDuration(std::string_view text) {
  const double d = readFloat64(text).value_or(0);
  return std::isfinite(d) && d >= 0 && d <= kLongestDuration ? d : 0;
}

// Duration tokens ("gap:count", "count" for a gap of 1, either with
// "/count5xx"; the first gap from index 0) into rows by index; false, and
// nothing added, when a token is not of that form, leaves the histogram or
// counts more 5xx than answers.
bool readDurationTokens(std::string_view text, std::map<int, DurationRow>& into) {
  // Rows wait here until the last token has passed, which is how a false return leaves the target
  // untouched.
  std::vector<DurationRow> rows;
  // The running index. "3:5/2 4" gives index 3 with 5 answers, 2 of them 5xx, and then index 4
  // with 4 answers, as a missing gap is 1.
  std::int64_t at = 0;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = text.find(' ', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view token = text.substr(pos, end - pos);
    pos = end + 1;
    if (token.empty()) continue;
    std::int64_t gap = 1;
    if (const std::size_t colon = token.find(':'); colon != std::string_view::npos) {
      auto g = readCount(token.substr(0, colon));
      // Bounding the gap keeps the addition to the index from overflowing, since the index itself
      // is checked after every token.
      if (!g || *g > DurationHistogram::kBuckets) return false;
      gap = *g;
      token.remove_prefix(colon + 1);
    }
    std::int64_t n5xx = 0;
    if (const std::size_t slash = token.find('/'); slash != std::string_view::npos) {
      auto f = readCount(token.substr(slash + 1));
      if (!f) return false;
      n5xx = *f;
      token = token.substr(0, slash);
    }
    auto n = readCount(token);
    at += gap;
    if (!n || n5xx > *n || at > DurationHistogram::kLastIndex) return false;
    rows.push_back({static_cast<int>(at), *n, n5xx});
  }
  // A gap of 0 repeats an index, so rows are added to what is there instead of replacing it.
  for (const DurationRow& n : rows) {
    DurationRow& row = into[n.index];
    row.index = n.index;
    row.count = addSaturating(row.count, n.count);
    row.count5xx = addSaturating(row.count5xx, n.count5xx);
  }
  return true;
}

std::int64_t sumOf(const CountMap& counts) {
  std::int64_t sum = 0;
  for (const auto& [name, n] : counts) sum = addSaturating(sum, n);
  return sum;
}

std::int64_t sumOf(const std::map<int, DurationRow>& rows) {
  std::int64_t sum = 0;
  for (const auto& [index, n] : rows) sum = addSaturating(sum, n.count);
  return sum;
}

// Takes the report's lines in order through line() and gives the result through finish(), which
// moves the collected data out and so may be called only once.
class Reader {
 public:
  void line(std::string_view raw) {
    // The first failure stands; whatever follows it is ignored.
    if (failure_) return;
    if (!raw.empty() && raw.back() == '\r') raw.remove_suffix(1);
    // The trimmed text serves for keywords and number rows. The ranking and error rows get the raw
    // line, where a blank or tab at the end can be part of a name or mark an empty last field.
    const std::string_view text = trimSpace(raw);
    if (text.empty() || text.front() == '#') return;  // a cache's own first line
    if (auto s = sectionOf(text)) {
      section_ = *s;
      // An hour of "=" must not reach back into the section before, so each header forgets the
      // last hour.
      rankingHour_.reset();
      return;
    }
    if (text == "DONE") {
      done_ = true;
      section_ = Section::kNone;
      rankingHour_.reset();
      return;
    }
    // The trimmed line has lost the record's trailing blank when no message follows, hence the
    // second comparison; a default message is then used.
    if (text.starts_with(kFailedRecord) || text == trimSpace(kFailedRecord)) {
      failure_ = std::string(trimSpace(text.substr(std::min(text.size(), kFailedRecord.size()))));
      if (failure_->empty()) failure_ = "the history job failed";
      return;
    }
    switch (section_) {
      case Section::kNone:
        break;
      case Section::kBuckets:
        bucketLine(text);
        break;
      case Section::kHosts:
        rankingLine(raw, hosts_);
        break;
      case Section::kIPs:
        rankingLine(raw, ips_);
        break;
      case Section::kLatency:
        latencyLine(text);
        break;
      case Section::kPaths:
        rankingLine(raw, paths_);
        break;
      case Section::kErrorPaths:
        rankingLine(raw, errorPaths_);
        break;
      case Section::kErrors:
        errorLine(raw);
        break;
    }
  }

  Result<AggregatedHistory> finish() {
    // A failure counts even when DONE was seen as well.
    if (failure_) return fail(*failure_);
    if (!done_) return fail("the history job ended before its report was complete");
    out_.buckets.reserve(buckets_.size());
    // The map has no order, so the buckets are sorted by time after they are copied.
    for (auto& [start, bucket] : buckets_) out_.buckets.push_back(bucket);
    std::sort(out_.buckets.begin(), out_.buckets.end(),
              [](const AggregatedBucket& a, const AggregatedBucket& b) { return a.time < b.time; });
    // These checks need complete buckets, so they wait until the last line is in, as the sections
    // may come in any order.
    keepWithinRequests(hosts_);
    keepWithinRequests(ips_);
    keepWithinRequests(paths_);
    // Error paths are held against the hour's 4xx and 5xx answers instead of all its requests:
    // with 3 and 2 of those, paths that add up to 6 drop the hour's whole ranking.
    std::erase_if(errorPaths_, [&](const auto& hour) {
      auto b = buckets_.find(hour.first);
      const std::int64_t errors =
          b == buckets_.end() ? 0 : addSaturating(b->second.status4xx, b->second.status5xx);
      return sumOf(hour.second) > errors;
    });
    std::erase_if(durations_, [&](const auto& hour) { return sumOf(hour.second) > requestsOf(hour.first); });
    for (auto& [hour, rows] : durations_) {
      auto& out = out_.durationsByHour[hour];
      // The inner map is ordered, so an hour's rows come out by rising index.
      for (const auto& [index, n] : rows) out.push_back(n);
    }
    out_.hostsByHour = std::move(hosts_);
    out_.ipsByHour = std::move(ips_);
    out_.pathsByHour = std::move(paths_);
    out_.errorPathsByHour = std::move(errorPaths_);
    out_.filterSince(std::numeric_limits<std::int64_t>::min());
    return std::move(out_);
  }

 private:
  void bucketLine(std::string_view text) {
    splitFields(text, fields_);
    // The fields are the hour, requests, bytes, the four status classes from 2xx to 5xx and the
    // summed duration; a row with fewer is dropped.
    if (fields_.size() < 8) return;
    auto start = readTime(fields_[0]);
    if (!start) return;
    std::int64_t counts[6];
    for (std::size_t k = 0; k < 6; ++k) {
      auto n = readCount(fields_[k + 1]);
      if (!n) return;
      counts[k] = *n;
    }
    // The classes may add up to less than the requests but not to more: 10 requests with 6 answers
    // of 2xx and 5 of 4xx make 11, and the row is dropped.
    std::int64_t classes = 0;
    for (std::size_t k = 2; k < 6; ++k) classes = addSaturating(classes, counts[k]);
    if (classes > counts[0]) return;
    // Rows of the same hour add up in one bucket. Nothing is created before the checks above have
    // passed, so a bad row leaves no empty bucket behind.
    auto [it, added] = buckets_.try_emplace(*start);
    AggregatedBucket& b = it->second;
    if (added) b.time = Instant(std::chrono::seconds(*start));
    std::int64_t* counters[] = {&b.requests,  &b.bytes,     &b.status2xx,
                                &b.status3xx, &b.status4xx, &b.status5xx};
    for (std::size_t k = 0; k < 6; ++k) *counters[k] = addSaturating(*counters[k], counts[k]);
    b.durationSecs += readDuration(fields_[7]);
    // The requests ranked by client_ip: a ninth field, none in older reports.
    if (fields_.size() > 8) {
      if (auto n = readCount(fields_[8])) {
        // Held at the bucket's requests, which already include this row.
        b.clientIPRequests = std::min(b.requests, addSaturating(b.clientIPRequests, *n));
      }
    }
  }

  // "hour count name": the name is the rest of the line after the blank
  // that ends the count, as it is (it may hold blanks, or be empty). An
  // hour of "=" is the one the row before it in the section stated (a row
  // after none, or after one whose hour was not a time, is dropped).
  void rankingLine(std::string_view text, HourlyCounts& into) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    // "7200 5 a b" gives the hour 7200, the count 5 and the name "a b"; a following "= 3 c"
    // belongs to 7200 too.
    const std::size_t first = text.find(' ');
    if (first == std::string_view::npos) return;
    const std::size_t second = text.find(' ', first + 1);
    if (second == std::string_view::npos) return;
    const std::string_view hourText = trimSpace(text.substr(0, first));
    // An hour that cannot be read clears the stored one, so the "=" rows after it are dropped and
    // not credited to an earlier hour.
    if (hourText != "=") rankingHour_ = readTime(hourText);
    const std::optional<std::int64_t> hour = rankingHour_;
    auto n = readCount(text.substr(first + 1, second - first - 1));
    if (!hour || !n) return;
    addCount(into[*hour], unescapeField(text.substr(second + 1)), *n);
  }

  // "hour token..." (see readDurationTokens); rows of the same hour and
  // index add up.
  void latencyLine(std::string_view text) {
    const std::size_t blank = text.find(' ');
    if (blank == std::string_view::npos) return;
    auto hour = readTime(text.substr(0, blank));
    if (!hour) return;
    // Read into a map of its own first, so a bad line does not create an entry for its hour.
    std::map<int, DurationRow> rows;
    if (!readDurationTokens(text.substr(blank + 1), rows)) return;
    auto& into = durations_[*hour];
    for (const auto& [index, n] : rows) {
      DurationRow& row = into[index];
      row.index = index;
      row.count = addSaturating(row.count, n.count);
      row.count5xx = addSaturating(row.count5xx, n.count5xx);
    }
  }

  // Six fields divided by tabs: time, status, method, URI, host and remote address. Fewer drop the
  // row; text after a sixth tab is ignored.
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
    auto time = readFloat64(trimSpace(parts[0]));
    // Written as !(>= 0) so that NaN is refused too. The upper bound is one past the latest time,
    // which lets fractions of the last second through; the cast below then cuts them off, 12.9 to
    // 12.
    if (!time || !(*time >= 0) || *time >= double(kLatestTime + 1)) return;
    auto status = readInt64(parts[1]);
    if (!status || status->value < 400 || status->value > 999) return;
    ErrorEntry e;
    e.time = Instant(std::chrono::seconds(static_cast<std::int64_t>(*time)));
    e.status = status->value;
    e.method = unescapeField(parts[2]);
    e.uri = unescapeField(parts[3]);
    e.host = unescapeField(parts[4]);
    e.remoteIP = unescapeField(parts[5]);
    out_.errors.push_back(std::move(e));
  }

  // Drops the rankings of every hour whose counts add up to more than the
  // hour's requests (a report that cannot be right).
  void keepWithinRequests(HourlyCounts& counts) const {
    std::erase_if(counts, [&](const auto& hour) { return sumOf(hour.second) > requestsOf(hour.first); });
  }

  std::int64_t requestsOf(std::int64_t hour) const {
    auto b = buckets_.find(hour);
    // An hour without a bucket has 0 requests, so rankings and durations with any count for it are
    // dropped.
    return b == buckets_.end() ? 0 : b->second.requests;
  }

  Section section_ = Section::kNone;
  std::optional<std::int64_t> rankingHour_;  // of the last ranking row that stated one
  bool done_ = false;
  std::optional<std::string> failure_;
  AggregatedHistory out_;
  std::unordered_map<std::int64_t, AggregatedBucket> buckets_;
  HourlyCounts hosts_;
  HourlyCounts ips_;
  std::map<std::int64_t, std::map<int, DurationRow>> durations_;
  HourlyCounts paths_;
  HourlyCounts errorPaths_;
  std::vector<std::string_view> fields_;
};

}  // namespace

Result<AggregatedHistory> parseAggregatedOutput(std::string_view text) {
  Reader reader;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t nl = text.find('\n', pos);
    std::size_t end = nl == std::string_view::npos ? text.size() : nl;
    reader.line(text.substr(pos, end - pos));
    // A last line without a newline has been read by now, so a report may end right after DONE.
    if (nl == std::string_view::npos) break;
    pos = nl + 1;
  }
  return reader.finish();
}

}  // namespace brenvik::parser
