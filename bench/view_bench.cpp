// Time to draw one frame: view of a 120x40 model of each tab (LIVE with a
// few hundred hosts and client addresses in the live statistics, the
// history tabs with their buckets, ERRORS with 100 entries), and, for
// scale, the styling pieces a frame is made of. A frame is meant to stay
// within 200 us.
//   cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release
//   cmake --build build-bench --target view_bench && build-bench/bench/view_bench

#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

#include <fmt/format.h>

#include "style/color.h"
#include "style/style.h"
#include "tui/model.h"
#include "tui/theme.h"
#include "tui/views.h"

namespace {

using namespace brenvik;
using namespace std::chrono_literals;

tui::Model liveModel(int hosts) {
  tui::Model m;
  m.width = 120;
  m.height = 40;
  m.logPath = "/var/log/caddy/access.log";
  const auto start = tui::Clock::time_point{} + 1'700'000'000s;
  m.liveStart = start;
  m.now = [start] { return start + 3725s; };
  m.cpu = 37.5;
  m.memUsed = 734;
  m.memTotal = 1987;
  parser::Stats& s = m.liveStats;
  for (int i = 0; i < hosts; ++i) {
    s.topHosts[fmt::format("host-{}.example.com", i)] = 1 + (i * 7919) % 1000;
    s.topIPs[fmt::format("10.{}.{}.{}", i / 65536, i / 256 % 256, i % 256)] = 1 + (i * 104729) % 1000;
  }
  s.statusCodes = {{200, 90000}, {304, 5000}, {404, 3000}, {500, 20}};
  s.totalRequests = 98020;
  s.totalBytes = 1'234'567'890;
  s.avgDurationMs = 12.5;
  for (int i = 0; i < 60; ++i) {
    for (int k = 0; k < i % 13; ++k) m.liveRates.add(start + 3725s - std::chrono::seconds(i), 1500);
  }
  // The history slots as a load leaves them: a day of hours, a week of
  // six-hour buckets, the newest 100 errors, the ranked paths.
  const auto hour = std::chrono::floor<std::chrono::hours>(start + 3725s);
  for (std::size_t slot = 0; slot < 2; ++slot) {
    tui::HistoryState& h = m.history[slot];
    h.loaded = true;
    h.loadedAt = start + 3700s;
    h.stats = s;
    const int buckets = slot == 0 ? 24 : 28;
    const auto size = slot == 0 ? std::chrono::hours(1) : std::chrono::hours(6);
    for (int i = 0; i < buckets; ++i) {
      h.buckets.push_back({parser::Instant(hour - size * (buckets - 1 - i)), 100 + (i * 37) % 900, 4096});
    }
    // The period's top paths and 4xx/5xx paths, as the load ranks them.
    for (int i = 0; i < 8; ++i) {
      h.topPaths.push_back({fmt::format("/api/v2/items/{}/attachments", i), 9000 - i * 1000, i % 3});
      h.topErrorPaths.push_back({fmt::format("/wp-admin/{}.php", i), 900 - i * 100, i % 2});
    }
  }
  for (int i = 0; i < 100; ++i) {
    m.history[0].errors.push_back({parser::Instant(std::chrono::floor<std::chrono::seconds>(start) + 3000s -
                                                   std::chrono::seconds(i * 7)),
                                   i % 3 == 0 ? 502 : 404, i % 2 ? "GET" : "PROPFIND",
                                   fmt::format("/api/v2/items/{}/attachments/thumbnail?size=large", i),
                                   "a-long-subdomain.customers.example.org",
                                   i % 2 ? "203.0.113.7" : "2001:0db8:85a3:0000:0000:8a2e:0370:7334"});
  }
  return m;
}

void BM_LiveFrame(benchmark::State& state) {
  style::setColorProfile(style::ColorProfile::kAnsi256);
  const tui::Model m = liveModel(static_cast<int>(state.range(0)));
  std::size_t bytes = 0;
  for (auto _ : state) {
    const std::string frame = m.view();
    bytes = frame.size();
    benchmark::DoNotOptimize(frame.data());
  }
  state.counters["frame_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_LiveFrame)->Arg(0)->Arg(300)->Arg(10000)->Unit(benchmark::kMicrosecond);

void BM_PanelRender(benchmark::State& state) {
  style::setColorProfile(style::ColorProfile::kAnsi256);
  const std::string text =
      "TOP HOSTS\n\nhost-1.example.com             1,234\nhost-2.example.com             999";
  for (auto _ : state) benchmark::DoNotOptimize(tui::kPanelStyle.render(text));
}
BENCHMARK(BM_PanelRender)->Unit(benchmark::kMicrosecond);

// One 120x40 frame of each tab: 0 LIVE, 1 1 DAY, 2 1 WEEK, 3 ERRORS.
void BM_TabFrame(benchmark::State& state) {
  style::setColorProfile(style::ColorProfile::kAnsi256);
  tui::Model m = liveModel(300);
  m.activeTab = static_cast<tui::Tab>(state.range(0));
  std::size_t bytes = 0;
  for (auto _ : state) {
    const std::string frame = m.view();
    bytes = frame.size();
    benchmark::DoNotOptimize(frame.data());
  }
  state.counters["frame_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_TabFrame)->DenseRange(0, 3)->Unit(benchmark::kMicrosecond);

// The header on a narrow terminal, where fields give way one by one.
void BM_NarrowHeader(benchmark::State& state) {
  style::setColorProfile(style::ColorProfile::kAnsi256);
  tui::Model m = liveModel(0);
  m.width = 60;
  for (auto _ : state) benchmark::DoNotOptimize(tui::renderHeader(m));
}
BENCHMARK(BM_NarrowHeader)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
