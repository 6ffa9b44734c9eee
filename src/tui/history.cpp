#include <chrono>

#include "tui/commands.h"
#include "tui/model.h"

namespace brenvik::tui {
namespace {

// Loaded data older than this is fetched again.
constexpr auto kHistoryMaxAge = std::chrono::seconds(300);

}  // namespace

std::chrono::hours tabWindow(viewTab tab) {
  return tab == tabWeek ? std::chrono::hours(168) : std::chrono::hours(24);
}

std::chrono::hours tabBucketSize(viewTab tab) {
  return tab == tabWeek ? std::chrono::hours(6) : std::chrono::hours(1);
}

// A slot runs at most one load at a time: `loading` marks the first one
// (the tabs show the banner), `refreshing` a later one (the previous data
// stays on screen). Concurrent jobs for one slot would only race on the
// host's cache files.
model::Cmd model::ensureHistory(viewTab tab) {
  historyState& slot = history[historySlot(tab)];
  if (slot.loading || slot.refreshing) return {};
  if (slot.loaded) {
    if (now() - slot.loadedAt <= kHistoryMaxAge) return {};
    slot.refreshing = true;
    return loadHistory(client, logPath, tab, now());
  }
  slot.loading = true;
  return loadHistory(client, logPath, tab, now());
}

model::Cmd model::maybeRefreshHistory(viewTab tab) {
  historyState& slot = history[historySlot(tab)];
  if (slot.loading || slot.refreshing || !slot.loaded) return {};
  if (now() - slot.loadedAt < kHistoryMaxAge) return {};
  slot.refreshing = true;
  return loadHistory(client, logPath, tab, now());
}

void model::onHistoryLoaded(const historyLoadedMsg& msg) {
  historyState& slot = history[historySlot(msg.tab)];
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
