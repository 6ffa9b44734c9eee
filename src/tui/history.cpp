#include <algorithm>
#include <chrono>
#include <optional>

#include "tui/model.h"
#include "tui/views.h"

namespace brenvik::tui {
namespace {

// Loaded data older than this is fetched again.
constexpr auto kHistoryMaxAge = std::chrono::seconds(300);
// A failed load is retried after the first delay, doubled with every
// failure in a row, up to the longest.
constexpr auto kFirstRetryDelay = std::chrono::seconds(10);
constexpr auto kLongestRetryDelay = kHistoryMaxAge;

std::chrono::seconds retryDelay(int failures) {
  auto delay = kFirstRetryDelay;
  for (int i = 1; i < failures && delay < kLongestRetryDelay; ++i) delay *= 2;
  return std::min<std::chrono::seconds>(delay, kLongestRetryDelay);
}

}  // namespace

std::chrono::hours tabWindow(Tab tab) {
  return tab == Tab::kWeek ? std::chrono::hours(168) : std::chrono::hours(24);
}

std::chrono::hours tabBucketSize(Tab tab) {
  return tab == Tab::kWeek ? std::chrono::hours(6) : std::chrono::hours(1);
}

LoadHistory historyLoadFor(Tab tab, Clock::time_point now) {
  const std::chrono::hours window = tabWindow(tab);
  const auto cutoff = std::chrono::floor<std::chrono::seconds>(now - window);
  return {tab, cutoff.time_since_epoch().count(), static_cast<int>(window.count() / 24) + 1};
}

bool Model::historyBusy(std::size_t slot) const {
  const HistoryState& all = history[slot];
  if (all.loading || all.refreshing) return true;
  for (const ChoiceHistory& c : hostFilter.choiceHistory[slot]) {
    if (c.state.loading || c.state.refreshing) return true;
  }
  return false;
}

HistoryState& Model::shownHistoryState(std::size_t slot) {
  if (!hostFilter.selection) return history[slot];
  return hostFilter.historyFor(slot, *hostFilter.selection);
}

namespace {

LoadHistory loadOf(const Model& m, Tab tab) {
  LoadHistory load = historyLoadFor(tab, m.now());
  load.choice = m.hostFilter.selection;
  return load;
}

}  // namespace

// A slot runs at most one load at a time, of all hosts or of a choice:
// `loading` marks the first one (the tabs show the banner), `refreshing` a
// later one (the previous data stays on screen). Concurrent jobs for one
// slot would only race on the host's cache files, or, for choices, pile up
// while `f` steps through hosts; the choice shown next starts when the
// running load answers (startHistory).
std::optional<LoadHistory> Model::ensureHistory(Tab tab) {
  if (historyBusy(historySlot(tab))) return std::nullopt;
  HistoryState& slot = shownHistoryState(historySlot(tab));
  if (slot.loaded) {
    if (!slot.err && now() - slot.loadedAt <= kHistoryMaxAge) return std::nullopt;
    slot.refreshing = true;
    return loadOf(*this, tab);
  }
  slot.loading = true;
  return loadOf(*this, tab);
}

std::optional<LoadHistory> Model::startHistory(Tab tab) {
  if (historyBusy(historySlot(tab))) return std::nullopt;
  HistoryState& slot = shownHistoryState(historySlot(tab));
  if (slot.loaded) return std::nullopt;
  slot.loading = true;
  return loadOf(*this, tab);
}

std::optional<LoadHistory> Model::maybeRefreshHistory(Tab tab) {
  if (historyBusy(historySlot(tab))) return std::nullopt;
  HistoryState& slot = shownHistoryState(historySlot(tab));
  if (!slot.loaded) return std::nullopt;
  if (slot.err ? now() < slot.retryAt : now() - slot.loadedAt < kHistoryMaxAge) return std::nullopt;
  slot.refreshing = true;
  return loadOf(*this, tab);
}

void Model::onHistoryLoaded(const HistoryLoadedMsg& msg) {
  const std::size_t at = historySlot(msg.tab);
  HistoryState* found = msg.choice ? hostFilter.historyOf(at, *msg.choice) : &history[at];
  if (!found) return;  // a choice no longer kept
  HistoryState& slot = *found;
  slot.loaded = true;
  slot.loading = false;
  slot.refreshing = false;
  slot.loadedAt = now();
  slot.err = msg.err;
  if (msg.err || !msg.agg) {  // a failed load keeps the previous data
    if (!slot.err) slot.err = Error("the history job sent no data");
    ++slot.failures;
    slot.retryAt = now() + retryDelay(slot.failures);
    return;
  }
  slot.failures = 0;
  slot.stats = msg.agg->toStats();
  slot.buckets = msg.agg->toBuckets(tabBucketSize(msg.tab));
  slot.errors = msg.agg->recentErrors(100);
  slot.pathRanks = parser::pathRanking(*msg.agg);
  slot.errorPathRanks = parser::errorPathRanking(*msg.agg);
  slot.topPaths = slot.pathRanks.top(kTopRows);
  slot.topErrorPaths = slot.errorPathRanks.top(kTopRows);
  if (msg.choice == hostFilter.selection) errorsScrollOffset = 0;
}

}  // namespace brenvik::tui
