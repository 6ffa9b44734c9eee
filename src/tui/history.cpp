#include <chrono>

#include "tui/commands.h"
#include "tui/model.h"

namespace brenvik::tui {
namespace {

// Loaded data older than this is fetched again.
constexpr auto kHistoryMaxAge = std::chrono::seconds(300);

}  // namespace

std::chrono::hours tabWindow(Tab tab) {
  return tab == Tab::kWeek ? std::chrono::hours(168) : std::chrono::hours(24);
}

std::chrono::hours tabBucketSize(Tab tab) {
  return tab == Tab::kWeek ? std::chrono::hours(6) : std::chrono::hours(1);
}

// A slot runs at most one load at a time: `loading` marks the first one
// (the tabs show the banner), `refreshing` a later one (the previous data
// stays on screen). Concurrent jobs for one slot would only race on the
// host's cache files.
Model::Cmd Model::ensureHistory(Tab tab) {
  HistoryState& slot = history[historySlot(tab)];
  if (slot.loading || slot.refreshing) return {};
  if (slot.loaded) {
    if (now() - slot.loadedAt <= kHistoryMaxAge) return {};
    slot.refreshing = true;
    return loadHistory(client, logPath, tab, now());
  }
  slot.loading = true;
  return loadHistory(client, logPath, tab, now());
}

Model::Cmd Model::maybeRefreshHistory(Tab tab) {
  HistoryState& slot = history[historySlot(tab)];
  if (slot.loading || slot.refreshing || !slot.loaded) return {};
  if (now() - slot.loadedAt < kHistoryMaxAge) return {};
  slot.refreshing = true;
  return loadHistory(client, logPath, tab, now());
}

void Model::onHistoryLoaded(const HistoryLoadedMsg& msg) {
  HistoryState& slot = history[historySlot(msg.tab)];
  slot.loaded = true;
  slot.loading = false;
  slot.refreshing = false;
  slot.loadedAt = now();
  slot.err = msg.err;
  if (msg.err || !msg.agg) return;  // a failed load keeps the previous data
  slot.stats = msg.agg->toStats();
  slot.buckets = msg.agg->toBuckets(tabBucketSize(msg.tab));
  slot.errors = msg.agg->recentErrors(100);
  errorsScrollOffset = 0;
}

}  // namespace brenvik::tui
