// What the host filter's per-host figures cost LIVE per line, paired on one
// pinned core. Each round runs, in an order turned round every round, a
// pass of what LIVE counted before the filter (the line parsed where it
// lies in its batch, the whole's Stats and RateRing) (A), that and the
// host's own figures as HostFilter::add keeps them (B), and B while a
// prefix filter takes in the busiest sites, which counts their lines a
// third time (C); each pass starts from empty figures. Every pass drains
// its batches as LIVE does (each line asked into the cache two lines before
// it is decoded, LineBatch::prefetch). Thread CPU time;
// per round the B/A and C/A ratios; min / median / max over the rounds.
// First, the heap that the whole's figures and the per-host ones take.
// The lines come from bench/gen_caddy_logs.py (about 930 bytes, 50 sites).
//
//   cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release
//   cmake --build build-bench --target live_lines_bench
//   taskset -c N build-bench/bench/live_lines_bench [LINES] [ROUNDS]

#include <malloc.h>
#include <sched.h>
#include <time.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "core/line_batch.h"
#include "generated_lines.h"
#include "parser/log_entry.h"
#include "parser/stats.h"
#include "tui/host_filter.h"
#include "tui/rate_ring.h"

namespace {

using brenvik::bench::generateLines;
using brenvik::bench::threadSeconds;

using brenvik::LineBatch;
using namespace brenvik;

enum class Pass { kWhole, kPerHost, kPrefix };

// One pass over the batches from empty figures; its thread CPU seconds.
double runPass(const std::vector<LineBatch>& batches, Pass pass, const std::string& prefix) {
  parser::Stats whole;
  tui::RateRing rates;
  tui::HostFilter hosts;
  if (pass == Pass::kPrefix) hosts.choose(tui::HostSelection{prefix, true}, whole, {});
  const auto at = std::chrono::system_clock::time_point(std::chrono::seconds(1'800'000'000));
  // As LIVE counts a line (Model::onFollowerLine): its keys made once, the
  // line counted once the next one is decoded (A too, as it is counted
  // now).
  struct Waiting {
    parser::LineKeys keys;
    parser::Stats::Prepared whole;
    tui::HostFilter::Pending host;
  };
  std::array<parser::LogEntry, 2> entries;
  std::size_t next = 0;
  std::optional<Waiting> waiting;
  const auto countWaiting = [&] {
    if (!waiting) return;
    const parser::LogEntry& entry = entries[1 - next];
    whole.add(entry, waiting->keys, waiting->whole);
    rates.add(at, entry.size);
    if (pass != Pass::kWhole) hosts.add(entry, waiting->keys, waiting->host, at);
    waiting.reset();
  };
  const double start = threadSeconds();
  for (const LineBatch& batch : batches) {
    batch.prefetch(1);  // as LIVE drains a batch: each line asked for two lines ahead
    for (std::size_t i = 0; i < batch.size(); ++i) {
      batch.prefetch(i + 2);
      const std::string_view line = batch[i];
      parser::LogEntry& entry = entries[next];
      if (!parser::parseLine(line, entry, LineBatch::kPadding)) continue;
      if (waiting) {
        whole.prefetchFound(waiting->whole);
        if (pass != Pass::kWhole) hosts.prefetchFound(waiting->host);
      }
      const parser::LineKeys keys(entry);
      Waiting decoded{keys, whole.prepare(keys),
                      pass != Pass::kWhole ? hosts.prepare(keys) : tui::HostFilter::Pending{}};
      countWaiting();
      waiting.emplace(decoded);
      next = 1 - next;
    }
  }
  countWaiting();
  const double seconds = threadSeconds() - start;
  if (whole.totalRequests == 0) std::exit(3);  // keeps the work
  return seconds;
}

// The heap the whole's figures and the per-host ones take after counting
// every line once: bytes handed out by malloc, before and after.
void reportHeap(const std::vector<LineBatch>& batches) {
  const auto heap = [] { return double(mallinfo2().uordblks) / 1048576.0; };
  const double start = heap();
  parser::Stats whole;
  parser::LogEntry entry;
  for (const LineBatch& batch : batches) {
    for (std::string_view line : batch) {
      if (parser::parseLine(line, entry, LineBatch::kPadding)) whole.add(entry);
    }
  }
  const double afterWhole = heap();
  tui::HostFilter hosts;
  const auto at = std::chrono::system_clock::time_point(std::chrono::seconds(1'800'000'000));
  for (const LineBatch& batch : batches) {
    for (std::string_view line : batch) {
      if (parser::parseLine(line, entry, LineBatch::kPadding)) hosts.add(entry, at);
    }
  }
  const double afterHosts = heap();
  std::printf("heap: the whole's figures %.1f MiB (%zu addresses); %zu hosts' figures %.1f MiB\n",
              afterWhole - start, whole.topIPs.size(), hosts.tracked.size(), afterHosts - afterWhole);
}

void report(const char* name, std::vector<double> ratios) {
  std::sort(ratios.begin(), ratios.end());
  std::printf("%s: min %.3f  median %.3f  max %.3f  (%zu pairs)\n", name, ratios.front(),
              ratios[ratios.size() / 2], ratios.back(), ratios.size());
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t count = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 100000;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 15;
  const std::vector<std::string> lines = generateLines(count, "live_lines_bench");
  std::vector<LineBatch> batches;
  for (std::size_t i = 0; i < lines.size(); i += 512) {
    batches.emplace_back(std::vector<std::string>(
        lines.begin() + static_cast<std::ptrdiff_t>(i),
        lines.begin() + static_cast<std::ptrdiff_t>(std::min(i + 512, lines.size()))));
  }
  // The prefix: the first letter of the busiest site, so that it takes in
  // that site and any other that starts the same way.
  parser::Stats all;
  parser::LogEntry entry;
  for (const std::string& l : lines) {
    if (parser::parseLine(l, entry)) all.add(entry);
  }
  std::string busiest;
  std::int64_t most = 0;
  for (const auto& [host, n] : all.topHosts) {
    if (n > most) {
      most = n;
      busiest = std::string(host);
    }
  }
  const std::string prefix = busiest.substr(0, 1);
  std::printf("%zu lines, %zu sites; prefix \"%s\" takes in the busiest site (%lld lines)\n", lines.size(),
              all.topHosts.size(), prefix.c_str(), static_cast<long long>(most));

  reportHeap(batches);
  runPass(batches, Pass::kPerHost, prefix);  // warm
  std::vector<double> perHost, withPrefix, wholeSeconds, perHostSeconds;
  for (int r = 0; r < rounds; ++r) {
    double a, b, c;
    if (r % 2 == 0) {
      a = runPass(batches, Pass::kWhole, prefix);
      b = runPass(batches, Pass::kPerHost, prefix);
      c = runPass(batches, Pass::kPrefix, prefix);
    } else {
      c = runPass(batches, Pass::kPrefix, prefix);
      b = runPass(batches, Pass::kPerHost, prefix);
      a = runPass(batches, Pass::kWhole, prefix);
    }
    wholeSeconds.push_back(a);
    perHostSeconds.push_back(b);
    perHost.push_back(b / a);
    withPrefix.push_back(c / a);
  }
  std::sort(wholeSeconds.begin(), wholeSeconds.end());
  std::sort(perHostSeconds.begin(), perHostSeconds.end());
  std::printf("A (whole only): median %.1f ns per line\n",
              wholeSeconds[wholeSeconds.size() / 2] * 1e9 / double(count));
  std::printf("B (per-host figures): median %.1f ns per line\n",
              perHostSeconds[perHostSeconds.size() / 2] * 1e9 / double(count));
  report("B/A (per-host figures)", perHost);
  report("C/A (per-host and a prefix filter)", withPrefix);
  return 0;
}
