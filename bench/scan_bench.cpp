// Stage 1 and scanLine of two revisions over the same lines, timed in
// rounds that alternate which goes first; see bench/scan_bench.sh.
//
//   scan_bench ROUNDS < LINES
//
// Each pass runs simdjson's stage 1 and then the revision's scanLine on
// every line, as parseLine does, so that both find the line and its
// positions in the cache. Prints each side's nanoseconds per line and the
// ratio this/other per round as min / median / max, and the lines each
// counted (which must agree).
#include <simdjson.h>
#include <time.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

extern "C" bool scanOther(const std::uint8_t*, std::size_t, const std::uint32_t*, std::uint32_t,
                          std::int64_t*);
extern "C" bool scanThis(const std::uint8_t*, std::size_t, const std::uint32_t*, std::uint32_t,
                         std::int64_t*);

namespace {

using ScanFn = bool (*)(const std::uint8_t*, std::size_t, const std::uint32_t*, std::uint32_t, std::int64_t*);

double threadNanoseconds() {
  timespec t;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return double(t.tv_sec) * 1e9 + double(t.tv_nsec);
}

struct Side {
  ScanFn scan;
  std::vector<double> perLine;
  long counted = 0;
  std::int64_t checksum = 0;
};

void pass(Side& side, const std::vector<std::string>& lines, simdjson::dom::parser& parser) {
  auto& stages = *parser.implementation;
  const double start = threadNanoseconds();
  for (const std::string& line : lines) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(line.data());
    if (stages.stage1(bytes, line.size(), simdjson::stage1_mode::regular) != simdjson::SUCCESS) continue;
    side.counted += side.scan(bytes, line.size(), stages.structural_indexes.get(),
                              std::uint32_t(stages.n_structural_indexes), &side.checksum);
  }
  side.perLine.push_back((threadNanoseconds() - start) / double(lines.size()));
}

void printSpread(const char* name, std::vector<double> v, const char* unit) {
  std::sort(v.begin(), v.end());
  std::printf("%-22s %8.3f / %8.3f / %8.3f %s\n", name, v.front(), v[v.size() / 2], v.back(), unit);
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 41;
  std::vector<std::string> lines;
  for (std::string line; std::getline(std::cin, line);) lines.push_back(line);
  if (lines.empty()) return 2;
  simdjson::dom::parser parser;
  if (parser.allocate(64 * 1024) != simdjson::SUCCESS) return 2;
  Side other{scanOther, {}}, self{scanThis, {}};
  pass(other, lines, parser);  // warm-up, not counted
  pass(self, lines, parser);
  other = Side{scanOther, {}};
  self = Side{scanThis, {}};
  for (int r = 0; r < rounds; ++r) {
    Side& first = r % 2 == 0 ? other : self;
    Side& second = r % 2 == 0 ? self : other;
    pass(first, lines, parser);
    pass(second, lines, parser);
  }
  std::vector<double> ratio;
  for (std::size_t i = 0; i < self.perLine.size(); ++i) ratio.push_back(self.perLine[i] / other.perLine[i]);
  std::printf("%zu lines, %d rounds; min / median / max\n", lines.size(), rounds);
  printSpread("other, ns per line", other.perLine, "");
  printSpread("this, ns per line", self.perLine, "");
  printSpread("this / other", ratio, "(below 1: this is faster)");
  std::printf("counted: other %ld, this %ld%s\n", other.counted, self.counted,
              other.counted == self.counted && other.checksum == self.checksum ? "" : "  DIFFER");
  return other.counted == self.counted && other.checksum == self.checksum ? 0 : 1;
}
