// How fast the LIVE tab's decoding and counting runs beside a bare simdjson
// DOM parse of the same lines, measured in pairs on one core.
//
//   build-bench/bench/parser_bench [--pairs=31] [--core=N] [--lines=100000] [--lines-file=FILE]
//
// Without a --benchmark_* flag it runs the paired measurement, then times
// parseAggregatedOutput over a 1 MB aggregate. Each round pairs a pass of
// A over every line with a pass of B, then of C, then of D, A first in odd
// rounds and second in even ones, each pass timed by the thread's CPU clock:
//   A  bare DOM parse: simdjson's DOM parser, reused, over each line as a
//      std::string (so it copies the line into its padded buffer, as the
//      decoder does);
//   B  parseLine into one entry reused for the whole run, then Stats::add:
//      what LIVE does with each line of a batch (the headline);
//   C  parseLine returning a fresh entry, then Stats::add;
//   D  parseLine into the reused entry alone, no counting;
//   P  bare DOM parse of each line in place, where it lies in a batch
//      buffer (LineBatch: lines back to back, padding after the last), no
//      copy: paired with A, it shows what parsing in place saves;
//   E  what LIVE does now: each line of the batches asked into the cache
//      two lines ahead and parsed in place into one of two reused entries,
//      its keys made and its first slots prepared, and counted once the
//      next line is decoded (as the dashboard counts); paired with P (the
//      like-for-like ceiling), and once more with A: LIVE's path beside the
//      copying parse that a line held as its own string needs.
// It prints each side's median rate and, per side, its rate as a share of
// its partner's (A's, or P's for E) in the same pair (tA / tX) as min /
// median / max over the rounds, so
// load from elsewhere on the machine moves both halves of a ratio at once.
// The process is pinned to one core (the one it starts on, or --core).
//
// Left out: everything before a line is a complete string in memory (the
// SSH channel, decryption, splitting the stream into lines, the queue to the
// loop), drawing, and the pass that ranks the top hosts and addresses for a
// frame. The lines come from bench/gen_caddy_logs.py (about 930 bytes with
// request and response headers, 50 sites, client addresses drawn with
// weights 1/rank from a pool of 17,000, one in ten IPv6); --lines-file reads
// real ones instead. The default 100,000 lines (about 93 MB) do not fit in the last-level
// cache, so each pass reads them from memory, where a live batch would
// still be in cache after its decryption; both sides of a pair pay that.
//
// With any --benchmark_* flag it is a plain Google Benchmark program over
// the same lines (as bench/compare_builds.sh runs it).

#include <benchmark/benchmark.h>
#include <sched.h>
#include <simdjson.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "core/line_batch.h"
#include "generated_lines.h"
#include "parser/aggregate.h"
#include "parser/log_entry.h"
#include "parser/stats.h"

namespace {

using brenvik::bench::generateLines;
using brenvik::bench::threadSeconds;

using brenvik::parser::LogEntry;
using brenvik::parser::parseAggregatedOutput;
using brenvik::parser::parseLine;
using brenvik::parser::Stats;

struct Options {
  int pairs = 31;
  int core = -1;
  std::size_t lineCount = 100000;
  std::string linesFile;
};

Options& options() {
  static Options o;
  return o;
}

// The lines bench/gen_caddy_logs.py writes, read from its standard output.

std::vector<std::string> readLines(const std::string& path, std::size_t limit) {
  std::ifstream in(path);
  if (!in) {
    std::fprintf(stderr, "parser_bench: cannot read %s\n", path.c_str());
    std::exit(2);
  }
  std::vector<std::string> lines;
  for (std::string l; lines.size() < limit && std::getline(in, l);)
    if (!l.empty()) lines.push_back(std::move(l));
  return lines;
}

const std::vector<std::string>& lines() {
  static const std::vector<std::string> all = options().linesFile.empty()
                                                  ? generateLines(options().lineCount, "parser_bench")
                                                  : readLines(options().linesFile, options().lineCount);
  return all;
}

std::size_t totalBytes() {
  std::size_t n = 0;
  for (const auto& l : lines()) n += l.size();
  return n;
}

// --- the four sides, one pass over all lines each; each returns the lines it took ---

std::size_t bareParse(simdjson::dom::parser& parser) {
  std::size_t ok = 0;
  for (const auto& l : lines()) {
    simdjson::dom::element root;
    ok += parser.parse(l).get(root) == simdjson::SUCCESS;
  }
  benchmark::DoNotOptimize(ok);
  return ok;
}

std::size_t decodeReuseAdd(Stats& stats, LogEntry& entry) {
  std::size_t ok = 0;
  for (const auto& l : lines()) {
    if (parseLine(l, entry)) {
      stats.add(entry);
      ++ok;
    }
  }
  return ok;
}

std::size_t decodeFreshAdd(Stats& stats) {
  std::size_t ok = 0;
  for (const auto& l : lines()) {
    if (auto e = parseLine(l)) {
      stats.add(*e);
      ++ok;
    }
  }
  return ok;
}

// The lines as LIVE holds them: in batches of up to 512 lines, back to back
// in one buffer with padding after the last.
const std::vector<brenvik::LineBatch>& batches() {
  static const std::vector<brenvik::LineBatch> all = [] {
    std::vector<brenvik::LineBatch> out;
    for (const auto& l : lines()) {
      if (out.empty() || out.back().size() == 512) out.emplace_back();
      out.back().append(l);
    }
    return out;
  }();
  return all;
}

// A bare DOM parse of each line where it lies in its batch (no copy).
std::size_t bareParseInPlace(simdjson::dom::parser& parser) {
  std::size_t ok = 0;
  for (const auto& b : batches()) {
    for (std::string_view l : b) {
      simdjson::dom::element root;
      ok += parser.parse(l.data(), l.size(), false).get(root) == simdjson::SUCCESS;
    }
  }
  benchmark::DoNotOptimize(ok);
  return ok;
}

// What LIVE does with a batch: each line asked into the cache two lines
// ahead, parsed in place into one of two reused entries, its keys hashed and
// its first slots prepared, and its add made after the next line's decoding
// (Model::onFollowerLine), so that the slots travel from memory meanwhile
// (and the counters they name, asked for once the next line is decoded).
std::size_t decodeBatchAdd(Stats& stats, std::array<LogEntry, 2>& entries) {
  struct Waiting {
    brenvik::parser::LineKeys keys;
    Stats::Prepared prepared;
  };
  std::optional<Waiting> waiting;
  std::size_t ok = 0, next = 0;
  const auto countWaiting = [&] {
    if (waiting) stats.add(entries[1 - next], waiting->keys, waiting->prepared);
    waiting.reset();
  };
  for (const auto& b : batches()) {
    b.prefetch(1);
    for (std::size_t i = 0; i < b.size(); ++i) {
      b.prefetch(i + 2);
      const std::string_view l = b[i];
      LogEntry& entry = entries[next];
      if (parseLine(l, entry, brenvik::LineBatch::kPadding)) {
        if (waiting) stats.prefetchFound(waiting->prepared);
        const brenvik::parser::LineKeys keys(entry);
        const Waiting decoded{keys, stats.prepare(keys)};
        countWaiting();
        waiting.emplace(decoded);
        next = 1 - next;
        ++ok;
      }
    }
  }
  countWaiting();
  return ok;
}

std::size_t decodeOnly(LogEntry& entry) {
  std::size_t ok = 0;
  for (const auto& l : lines()) ok += parseLine(l, entry);
  benchmark::DoNotOptimize(ok);
  return ok;
}

// --- Google Benchmark programs over the same passes ---

void setCounters(benchmark::State& state) {
  state.SetItemsProcessed(std::int64_t(state.iterations()) * std::int64_t(lines().size()));
  state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(totalBytes()));
}

void BM_BareDomParse(benchmark::State& state) {
  simdjson::dom::parser parser;
  for (auto _ : state) bareParse(parser);
  setCounters(state);
}

// The same lines already padded, so the parser reads them in place: the
// ceiling for any decoder built on the DOM parser.
void BM_BareDomParsePadded(benchmark::State& state) {
  std::vector<simdjson::padded_string> padded;
  for (const auto& l : lines()) padded.emplace_back(l);
  simdjson::dom::parser parser;
  std::size_t ok = 0;
  for (auto _ : state) {
    for (const auto& p : padded) {
      simdjson::dom::element root;
      ok += parser.parse(p).get(root) == simdjson::SUCCESS;
    }
  }
  benchmark::DoNotOptimize(ok);
  setCounters(state);
}

void BM_ParseLineReuseAdd(benchmark::State& state) {
  Stats stats;
  LogEntry entry;
  for (auto _ : state) decodeReuseAdd(stats, entry);
  setCounters(state);
  state.counters["hosts"] = double(stats.topHosts.size());
  state.counters["addresses"] = double(stats.topIPs.size());
}

void BM_ParseLineAdd(benchmark::State& state) {
  Stats stats;
  for (auto _ : state) decodeFreshAdd(stats);
  setCounters(state);
}

void BM_ParseLineOnly(benchmark::State& state) {
  LogEntry entry;
  for (auto _ : state) decodeOnly(entry);
  setCounters(state);
}

void BM_AddOnly(benchmark::State& state) {
  std::vector<LogEntry> entries;
  for (const auto& l : lines())
    if (auto e = parseLine(l)) entries.push_back(std::move(*e));
  Stats stats;
  for (auto _ : state) {
    for (const auto& e : entries) stats.add(e);
  }
  benchmark::DoNotOptimize(stats.totalRequests);
  state.SetItemsProcessed(std::int64_t(state.iterations()) * std::int64_t(entries.size()));
}

// About 1 MB of reports: a week of hourly buckets per file, the 20 busiest
// hosts and addresses of each hour, 100 errors, then the job's DONE.
std::string makeAggregate() {
  std::mt19937_64 rng(7);
  std::string text;
  const std::int64_t start = 1797800400 / 3600 * 3600 - 8 * 86400;
  for (int file = 0; text.size() < 1'000'000; ++file) {
    std::vector<std::int64_t> requests(168);
    text += "BUCKETS\n";
    for (int h = 0; h < 168; ++h) {
      std::int64_t r = 100000 + std::int64_t(rng() % 100000);
      requests[std::size_t(h)] = r;
      text += std::to_string(start + (h + file * 24) * 3600) + " " + std::to_string(r) + " " +
              std::to_string(r * 12000) + " " + std::to_string(r * 8 / 10) + " " + std::to_string(r / 10) +
              " " + std::to_string(r / 20) + " " + std::to_string(r / 20) + " 123.456\n";
    }
    for (const char* section : {"HOSTS\n", "IPS\n"}) {
      text += section;
      for (int h = 0; h < 168; ++h) {
        const std::string hour = std::to_string(start + (h + file * 24) * 3600);
        for (int k = 0; k < 20; ++k) {
          const std::int64_t n = requests[std::size_t(h)] / 40 - k * 10;
          text += hour + " " + std::to_string(n) +
                  (section[0] == 'H'
                       ? " host" + std::to_string((k + h) % 300) + ".example.com\n"
                       : " 203.0." + std::to_string(rng() % 256) + "." + std::to_string(rng() % 256) + "\n");
        }
      }
    }
    text += "ERRORS\n";
    for (int k = 0; k < 100; ++k) {
      text += std::to_string(start + k * 600) + ".123456\t404\tGET\t/missing/page-" + std::to_string(k) +
              "?q=1\thost" + std::to_string(k % 30) + ".example.com\t198.51.100." + std::to_string(k) + "\n";
    }
  }
  return text + "DONE\n";
}

void BM_ParseAggregatedOutput(benchmark::State& state) {
  static const std::string text = makeAggregate();
  for (auto _ : state) {
    auto r = parseAggregatedOutput(text);
    if (!r) state.SkipWithError("no aggregate");
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(text.size()));
  state.counters["text_bytes"] = double(text.size());
}

BENCHMARK(BM_BareDomParse)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareDomParsePadded)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseLineReuseAdd)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseLineAdd)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseLineOnly)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AddOnly)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseAggregatedOutput)->Unit(benchmark::kMillisecond);

// --- the paired measurement ---

// Pins the process to one core: --core, else the one it runs on now.
int pinToOneCore(int core) {
  if (core < 0) core = sched_getcpu();
  cpu_set_t set;
  CPU_ZERO(&set);
  CPU_SET(core, &set);
  if (sched_setaffinity(0, sizeof set, &set) != 0) {
    std::perror("parser_bench: sched_setaffinity");
    std::exit(2);
  }
  return core;
}

struct Spread {
  double min, median, max;
};

Spread spread(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  std::size_t n = v.size();
  double median = n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
  return {v.front(), median, v.back()};
}

int runPairs() {
  const Options& o = options();
  int core = pinToOneCore(o.core);
  const auto& all = lines();
  if (all.empty()) {
    std::fprintf(stderr, "parser_bench: no lines\n");
    return 2;
  }
  const double lineBytes = double(totalBytes()) / double(all.size());

  simdjson::dom::parser parser;
  Stats reuseStats, freshStats, batchStats;
  LogEntry reuseEntry, decodeEntry;
  std::array<LogEntry, 2> batchEntries;
  struct Side {
    const char* name = "";
    std::function<std::size_t()> pass;
    std::vector<double> seconds;
    std::vector<double> shares;  // tRef / tX of each pair
    std::size_t ref = 0;         // the side it is paired with
    std::size_t taken = 0;
  };
  std::vector<Side> sides(7);
  sides[0].name = "A bare DOM parse";
  sides[0].pass = [&] { return bareParse(parser); };
  sides[1].name = "B parseLine (reused entry) + add";
  sides[1].pass = [&] { return decodeReuseAdd(reuseStats, reuseEntry); };
  sides[2].name = "C parseLine (fresh entry) + add";
  sides[2].pass = [&] { return decodeFreshAdd(freshStats); };
  sides[3].name = "D parseLine (reused entry) alone";
  sides[3].pass = [&] { return decodeOnly(decodeEntry); };
  sides[4].name = "P bare DOM parse in place";
  sides[4].pass = [&] { return bareParseInPlace(parser); };
  sides[5].name = "E LIVE: batch in place + add";
  sides[5].pass = [&] { return decodeBatchAdd(batchStats, batchEntries); };
  sides[5].ref = 4;
  sides[6].name = "E again, paired with A";
  sides[6].pass = [&] { return decodeBatchAdd(batchStats, batchEntries); };

  // One untimed pass each: the parser's buffers, the entry's strings and
  // the maps' keys reach their steady size.
  for (auto& s : sides) s.taken = s.pass();

  // Each of B, C, D and P is paired with a pass of A next to it, E with one
  // of P, the order
  // turned round from round to round (A X, then X A).
  auto timed = [&](Side& s) {
    double t0 = threadSeconds();
    std::size_t taken = s.pass();
    double seconds = threadSeconds() - t0;
    if (taken != s.taken) {
      std::fprintf(stderr, "parser_bench: %s took %zu lines, before %zu\n", s.name, taken, s.taken);
      std::exit(1);
    }
    s.seconds.push_back(seconds);
    return seconds;
  };
  for (int p = 0; p < o.pairs; ++p) {
    for (std::size_t k = 1; k < sides.size(); ++k) {
      if (k == sides[k].ref) continue;
      Side& ref = sides[sides[k].ref];
      double a, x;
      if (p % 2 == 0) {
        a = timed(ref);
        x = timed(sides[k]);
      } else {
        x = timed(sides[k]);
        a = timed(ref);
      }
      sides[k].shares.push_back(a / x);
    }
  }

  std::printf("%zu lines, %.0f bytes a line on average, %zu hosts, %zu client addresses (%s)\n", all.size(),
              lineBytes, reuseStats.topHosts.size(), reuseStats.topIPs.size(),
              o.linesFile.empty() ? "generated" : o.linesFile.c_str());
  std::printf("%d pairs on core %d, thread CPU time; rate as a share of A's = tA / tX in the same pair\n\n",
              o.pairs, core);
  std::printf("%-34s %12s %8s   %s\n", "side", "lines/s", "MB/s",
              "share of its pair's A or P: min / median / max");
  for (auto& s : sides) {
    std::vector<double> rates;
    for (double seconds : s.seconds) rates.push_back(double(all.size()) / seconds);
    Spread r = spread(rates);
    std::printf("%-34s %12.0f %8.1f", s.name, r.median, r.median * lineBytes / 1e6);
    if (!s.shares.empty()) {
      Spread sh = spread(s.shares);
      std::printf("   %.3f / %.3f / %.3f", sh.min, sh.median, sh.max);
    }
    std::printf("\n");
    if (s.taken != all.size()) std::printf("  (took %zu of %zu lines)\n", s.taken, all.size());
  }
  std::printf("\nB's share of A per pair:");
  for (double share : sides[1].shares) std::printf(" %.3f", share);
  std::printf("\nE's share of P per pair:");
  for (double share : sides[5].shares) std::printf(" %.3f", share);
  std::printf("\n\n");
  return 0;
}

bool takeOption(std::string_view arg, std::string_view name, std::string& value) {
  if (!arg.starts_with(name) || arg.size() <= name.size() || arg[name.size()] != '=') return false;
  value = std::string(arg.substr(name.size() + 1));
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  bool plainBenchmark = false;
  std::vector<char*> rest{argv[0]};
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    std::string value;
    Options& o = options();
    if (takeOption(arg, "--pairs", value)) {
      o.pairs = std::max(1, std::atoi(value.c_str()));
    } else if (takeOption(arg, "--core", value)) {
      o.core = std::atoi(value.c_str());
    } else if (takeOption(arg, "--lines", value)) {
      o.lineCount = std::max(1L, std::atol(value.c_str()));
    } else if (takeOption(arg, "--lines-file", value)) {
      o.linesFile = value;
    } else {
      plainBenchmark |= arg.starts_with("--benchmark_");
      rest.push_back(argv[i]);
    }
  }
  int restCount = int(rest.size());
  if (!plainBenchmark) {
    if (int status = runPairs(); status != 0) return status;
    static char filter[] = "--benchmark_filter=BM_ParseAggregatedOutput";
    rest.push_back(filter);
    ++restCount;
  }
  rest.push_back(nullptr);
  benchmark::Initialize(&restCount, rest.data());
  if (benchmark::ReportUnrecognizedArguments(restCount, rest.data())) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
