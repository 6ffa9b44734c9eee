#include "host/proc_stats.h"

#include <algorithm>
#include <array>
#include <limits>
#include <optional>

#include "parser/number_text.h"
#include "parser/text_space.h"

namespace brenvik::host {

namespace {

// A scanner over one line with formatted-input rules: a blank in the
// pattern needs one or more white-space characters (or the end of the
// line), a number skips leading white space and reads an optionally signed
// decimal, a word is a run of non-white-space characters, and the first
// mismatch ends the scan.
class LineScanner {
 public:
  explicit LineScanner(std::string_view line) : line_(line) {}

  bool atEnd() const { return pos_ >= line_.size(); }

  // A blank of the pattern; false on a mismatch.
  bool blank() {
    if (atEnd()) return true;
    std::size_t n = parser::spaceAt(line_, pos_);
    if (n == 0) return false;
    skipSpace();
    return true;
  }

  bool literal(std::string_view text) {
    if (line_.substr(pos_, text.size()) != text) return false;
    pos_ += text.size();
    return true;
  }

  std::optional<std::string_view> word() {
    skipSpace();
    std::size_t start = pos_;
    while (!atEnd() && parser::spaceAt(line_, pos_) == 0) ++pos_;
    if (pos_ == start) return std::nullopt;
    return line_.substr(start, pos_ - start);
  }

  // An optionally signed decimal within the signed 64-bit range.
  std::optional<std::int64_t> number() {
    skipSpace();
    std::size_t start = pos_;
    if (!atEnd() && (line_[pos_] == '+' || line_[pos_] == '-')) ++pos_;
    std::size_t digits = pos_;
    while (!atEnd() && line_[pos_] >= '0' && line_[pos_] <= '9') ++pos_;
    if (pos_ == digits) return std::nullopt;
    auto read = parser::readInt64(line_.substr(start, pos_ - start));
    if (!read || !read->inRange) return std::nullopt;
    return read->value;
  }

  // A non-negative decimal within the unsigned 64-bit range.
  std::optional<std::uint64_t> counter() {
    skipSpace();
    std::size_t start = pos_;
    if (!atEnd() && line_[pos_] == '+') ++pos_;
    std::size_t digits = pos_;
    std::uint64_t v = 0;
    for (; !atEnd() && line_[pos_] >= '0' && line_[pos_] <= '9'; ++pos_) {
      std::uint64_t d = std::uint64_t(line_[pos_] - '0');
      if (v > (std::numeric_limits<std::uint64_t>::max() - d) / 10) return std::nullopt;
      v = v * 10 + d;
    }
    if (pos_ == digits) {
      pos_ = start;
      return std::nullopt;
    }
    return v;
  }

 private:
  void skipSpace() {
    while (std::size_t n = parser::spaceAt(line_, pos_)) pos_ += n;
  }

  std::string_view line_;
  std::size_t pos_ = 0;
};

// "<label> %d kB": the number when the whole pattern matches.
std::optional<std::int64_t> scanKilobytes(std::string_view line, std::string_view label) {
  LineScanner s(line);
  if (!s.literal(label) || !s.blank()) return std::nullopt;
  auto n = s.number();
  if (!n || !s.blank() || !s.literal("kB")) return std::nullopt;
  return n;
}

// Counters of one aggregate CPU line.
struct CPUSample {
  std::uint64_t total = 0;
  std::uint64_t idle = 0;
};

// "%s %d %d %d %d %d %d %d" into a name and user, nice, sys, idle, iowait,
// irq, softirq; a sample when the name is "cpu" and at least four counters
// were read.
std::optional<CPUSample> scanCPULine(std::string_view line) {
  LineScanner s(line);
  auto name = s.word();
  if (!name) return std::nullopt;
  std::array<std::uint64_t, 7> c{};
  int read = 0;
  for (auto& counter : c) {
    if (!s.blank()) break;
    auto v = s.counter();
    if (!v) break;
    counter = *v;
    ++read;
  }
  if (*name != "cpu" || read < 4) return std::nullopt;
  CPUSample sample;
  for (auto v : c) sample.total += v;  // wraps like the kernel's counters
  sample.idle = c[3] + c[4];
  return sample;
}

template <class F>
void forEachLine(std::string_view text, F&& f) {
  std::size_t pos = 0;
  while (true) {
    std::size_t nl = text.find('\n', pos);
    f(text.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos));
    if (nl == std::string_view::npos) return;
    pos = nl + 1;
  }
}

}  // namespace

MemInfo parseMeminfo(std::string_view text) {
  std::int64_t total = 0, available = 0;
  forEachLine(text, [&](std::string_view line) {
    if (auto n = scanKilobytes(line, "MemTotal:")) total = *n;
    if (auto n = scanKilobytes(line, "MemAvailable:")) available = *n;
  });
  std::int64_t used;
  if (__builtin_sub_overflow(total, available, &used)) {
    used =
        available > 0 ? std::numeric_limits<std::int64_t>::min() : std::numeric_limits<std::int64_t>::max();
  }
  return MemInfo{total / 1024, used / 1024};
}

double parseCPUStat(std::string_view text) {
  std::optional<CPUSample> first, second;
  forEachLine(text, [&](std::string_view line) {
    if (second) return;
    if (auto s = scanCPULine(line)) {
      if (!first) {
        first = s;
      } else {
        second = s;
      }
    }
  });
  if (!second) return 0;
  double dTotal = double(second->total - first->total);
  double dIdle = double(second->idle - first->idle);
  if (dTotal == 0) return 0;
  // Counters that went backwards (iowait may) wrap the differences around;
  // the share is kept to what a share can be.
  return std::clamp((dTotal - dIdle) / dTotal * 100, 0.0, 100.0);
}

}  // namespace brenvik::host
