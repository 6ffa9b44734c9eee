// The fleet's merged figures: one model the views draw, made from every
// host's model.

#include <algorithm>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "tui/fleet.h"
#include "tui/views.h"

namespace brenvik::tui {
namespace {

// The errors in slot and the names in errorServers run in parallel: entry i of one belongs to
// entry i of the other.
struct MergedSlot {
  HistoryState slot;
  std::vector<std::string> errorServers;
};

MergedSlot mergeSlot(const std::vector<Model>& hosts, const std::vector<std::string>& names, std::size_t at) {
  MergedSlot out;
  HistoryState& m = out.slot;
  bool anyLoading = false;
  bool anyAnswer = false;
  std::optional<Error> firstError;
  std::map<parser::Instant, parser::Bucket> buckets;
  std::vector<std::pair<parser::ErrorEntry, std::size_t>> errors;
  for (std::size_t i = 0; i < hosts.size(); ++i) {
    const HistoryState& s = hosts[i].history[at];
    anyLoading = anyLoading || s.loading;
    m.refreshing = m.refreshing || s.refreshing;
    // A host that has not loaded yet adds only its loading and refreshing flags.
    if (!s.loaded) continue;
    // The oldest load time wins, so the age shown is that of the stalest host.
    m.loadedAt = m.loaded ? std::min(m.loadedAt, s.loadedAt) : s.loadedAt;
    m.loaded = true;
    if (s.err) {
      // A failed host counts as loaded but not as an answer, and the first failure is kept under
      // its host's name.
      if (!firstError) firstError = Error::wrap(names[i], *s.err);
      continue;
    }
    anyAnswer = true;
    if (s.stats) {
      if (!m.stats) m.stats.emplace();
      m.stats->merge(*s.stats);
    }
    for (const parser::Bucket& b : s.buckets) {
      // Buckets add up only at equal instants: 30 and 12 requests at the same time become one
      // bucket of 42. The map also hands them back in time order.
      parser::Bucket& into = buckets[b.time];
      into.time = b.time;
      into.requests += b.requests;
      into.bytes += b.bytes;
    }
    for (const parser::ErrorEntry& e : s.errors) errors.emplace_back(e, i);
    m.pathRanks.merge(s.pathRanks);
    m.errorPathRanks.merge(s.errorPathRanks);
  }
  // Ranked only after every host is merged, since a path that leads on no single host can still
  // lead overall.
  m.topPaths = m.pathRanks.top(kTopRows);
  m.topErrorPaths = m.errorPathRanks.top(kTopRows);
  // Loading gives way to refreshing once one host has loaded, so its figures show while the others
  // are still on their way.
  m.loading = !m.loaded && anyLoading;
  m.refreshing = m.refreshing || (m.loaded && anyLoading);
  if (m.loaded && !anyAnswer) m.err = firstError;
  for (auto& [time, b] : buckets) m.buckets.push_back(b);
  // Each entry carries its host's index through the sort; entries of the same time stay in host
  // order.
  std::stable_sort(errors.begin(), errors.end(),
                   [](const auto& a, const auto& b) { return a.first.time > b.first.time; });
  for (auto& [e, host] : errors) {
    m.errors.push_back(std::move(e));
    out.errorServers.push_back(names[host]);
  }
  return out;
}

}  // namespace

Model mergedModel(const std::vector<Model>& hosts, const std::vector<std::string>& names) {
  Model m;
  if (hosts.empty()) return m;
  m.liveStart = hosts.front().liveStart;
  m.logPath = hosts.front().logPath;
  m.now = hosts.front().now;
  for (const Model& h : hosts) {
    m.liveStart = std::min(m.liveStart, h.liveStart);
    if (h.logPath != m.logPath) m.logPath = "(per server)";
    m.liveStats.merge(h.liveStats);
    m.liveRates.merge(h.liveRates);
  }
  FleetHeader header;
  // Only the day slot's server names are kept, because ERRORS lists that slot.
  for (const Tab tab : {Tab::kDay, Tab::kWeek}) {
    MergedSlot merged = mergeSlot(hosts, names, historySlot(tab));
    m.history[historySlot(tab)] = std::move(merged.slot);
    if (tab == Tab::kDay) header.errorServers = std::move(merged.errorServers);
  }
  m.fleet = std::move(header);
  return m;
}

}  // namespace brenvik::tui
