#pragma once

// A fleet of three hosts with fixed data and a fixed clock: two connected
// (one answering 5xx more often), one that never came up.

#include <chrono>
#include <string>
#include <vector>

#include "dashboard_fixture.h"
#include "tui/fleet.h"

namespace brenvik::tui::testing {

// Two errors of its own for each host, a minute apart, offset per host so
// that the merged list interleaves them.
inline std::vector<parser::ErrorEntry> hostErrors(int host, int count) {
  std::vector<parser::ErrorEntry> out = fixtureErrors(count);
  for (parser::ErrorEntry& e : out) e.time -= std::chrono::seconds(11 * host);
  return out;
}

// The whole ranking behind a slot's top paths, as a load keeps it.
inline parser::PathRanking rankingOf(const std::vector<parser::RankedPath>& top) {
  parser::PathRanking r;
  for (const parser::RankedPath& p : top) r.paths[p.path] = {p.count, p.shortBy};
  return r;
}

inline Fleet fixtureFleet(Tab tab, int width, int height) {
  Fleet f;
  f.now = [] { return kFixtureNow; };
  f.quit = std::make_shared<DoneSignal>();
  f.width = width;
  f.height = height;
  f.names = {"web1.example.com", "web2.example.com", "ops@web3.example.com"};
  for (int i = 0; i < 3; ++i) {
    Model m = fixtureModel(FrameState::kLive, width, height);
    m.client = hostOnlyClient(i == 2 ? "web3.example.com" : f.names[static_cast<std::size_t>(i)]);
    m.history[0].errors = hostErrors(i, 40);
    for (HistoryState& slot : m.history) {
      slot.pathRanks = rankingOf(slot.topPaths);
      slot.errorPathRanks = rankingOf(slot.topErrorPaths);
    }
    f.hosts.push_back(std::move(m));
  }
  // web2: busier, with more of its answers 502.
  Model& web2 = f.hosts[1];
  web2.liveStats = periodStats(5);
  web2.liveStats.statusCodes[502] += 40;
  web2.liveStats.totalRequests += 40;
  web2.cpu = 81.5;
  web2.memUsed = 3012;
  web2.memTotal = 4096;
  // web3: its first dial was refused; retried as a lost link.
  Model& web3 = f.hosts[2];
  web3.liveStats = parser::Stats{};
  web3.liveRates = RateRing{};
  web3.history = {};
  web3.sampleKnown = false;
  web3.link.up = false;
  web3.link.attempt = 3;
  web3.link.reconnectPending = true;
  web3.link.reason = Error("web3.example.com:22: connection refused by the host (is sshd running there?)");
  web3.link.nextTry = kFixtureNow + std::chrono::seconds(6);
  web3.feed.running = false;
  f.everUp = {true, true, false};
  f.activeTab = tab;
  for (Model& m : f.hosts) m.activeTab = tab;
  f.refreshShown();
  return f;
}

}  // namespace brenvik::tui::testing
