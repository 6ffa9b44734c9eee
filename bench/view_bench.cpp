// Time to draw one LIVE frame: view of a 120x40 model with a few hundred
// hosts and client addresses in the live statistics, and, for scale, the
// styling pieces it is made of.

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

void BM_WrappedHeader(benchmark::State& state) {
  style::setColorProfile(style::ColorProfile::kAnsi256);
  tui::Model m = liveModel(0);
  m.width = 40;  // the header wraps onto several lines
  for (auto _ : state) benchmark::DoNotOptimize(tui::renderHeader(m));
}
BENCHMARK(BM_WrappedHeader)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
