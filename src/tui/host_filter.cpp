/*
 * Narrows the live and history figures to one host or to the hosts sharing a prefix. For a log
 * line, prepare finds or creates the host's own figures, and add then counts the line there and in
 * the merged figures of the current choice. Keys go through stepHostFilter, which edits a prefix
 * draft or sets a choice; choose then builds that choice's figures from the hosts tracked so far.
 * The shown functions pick between the filtered data and that of all hosts, so callers need not
 * know whether a filter is set.
 */
#include "tui/host_filter.h"

#include <algorithm>
#include <map>
#include <set>
#include <utility>

#include <fmt/format.h>

#include "core/safe_text.h"
#include "core/utf8.h"
#include "style/width.h"
#include "tui/model.h"
#include "tui/theme.h"
#include "tui/time_labels.h"
#include "tui/views.h"

namespace brenvik::tui {
namespace {

// A key that stands for one printable character (not a named key, not a
// control, not a blank): what the prefix line takes.
bool typedCharacter(std::string_view key) {
  if (key.empty()) return false;
  const UTF8Char c = decodeUTF8(key, 0);
  // A named key such as "enter" fails here: its first character is one byte long, but the key has
  // five.
  if (c.status != UTF8Status::kValid || c.length != key.size()) return false;
  return c.codePoint > U' ' && c.codePoint != 0xA0 && !isUnsafeCodePoint(c.codePoint);
}

// The text less its last UTF-8 character.
void dropLastCharacter(std::string& text) {
  while (!text.empty()) {
    const auto byte = static_cast<unsigned char>(text.back());
    text.pop_back();
    // Continuation bytes look like 10xxxxxx, so popping goes on until a lead or ASCII byte is
    // gone. For "é" (C3 A9), A9 is popped first and C3 ends the loop.
    if ((byte & 0xC0) != 0x80) return;
  }
}

void setChoice(Model& m, std::optional<HostSelection> s) {
  m.hostFilter.choose(std::move(s), m.liveStats, m.now());
  // The error list changes with the choice, so an offset into the old list means nothing now.
  m.errorsScrollOffset = 0;
}

}  // namespace

bool HostSelection::matches(std::string_view host) const {
  return prefix ? host.starts_with(text) : host == text;
}

LiveFigures::LiveFigures() {
  stats.topPaths = parser::SpaceSavingSummary(kHostPathCounters);
  stats.boundAddresses(kHostAddressCounters);
}

void LiveFigures::add(const parser::LogEntry& entry, const parser::LineKeys& keys,
                      const parser::Stats::Prepared& prepared, std::chrono::system_clock::time_point at) {
  stats.add(entry, keys, prepared);
  rates.add(at, entry.size);
}

// Linear probing over a table whose entries hold an index plus one, with 0 for a free slot. The
// search for an unknown host ends at a free slot, so the table must have more slots than
// kTrackedHosts.
std::optional<std::size_t> HostFilter::trackedAt(std::string_view host, std::uint64_t hash) const {
  constexpr std::size_t kMask = std::tuple_size_v<decltype(trackedSlots)> - 1;
  static_assert((kMask & (kMask + 1)) == 0, "a power of two slots");
  for (std::size_t at = hash & kMask;; at = (at + 1) & kMask) {
    const std::size_t slot = trackedSlots[at];
    if (slot == 0) return std::nullopt;
    if (trackedHashes[slot - 1] == hash && trackedNames[slot - 1] == host) return slot - 1;
  }
}

// The first kTrackedHosts distinct hosts get figures of their own and keep them; a later host gets
// an empty Pending. The result carries an index, not a pointer, and goes to add together with the
// same keys.
HostFilter::Pending HostFilter::prepare(const parser::LineKeys& keys) {
  if (!enabled) return {};
  std::optional<std::size_t> figures = trackedAt(keys.host, keys.hostHash);
  if (!figures && tracked.size() < kTrackedHosts) {
    constexpr std::size_t kMask = std::tuple_size_v<decltype(trackedSlots)> - 1;
    std::size_t slot = keys.hostHash & kMask;
    while (trackedSlots[slot] != 0) slot = (slot + 1) & kMask;
    // The index plus one has to fit in a byte, which limits kTrackedHosts to 255.
    trackedSlots[slot] = static_cast<std::uint8_t>(tracked.size() + 1);
    trackedHashes.push_back(keys.hostHash);
    trackedNames.emplace_back(keys.host);
    // Read before tracked grows, so it is the new element's index. Hashes, names and figures grow
    // together and share that index.
    figures = tracked.size();
    tracked.emplace_back();
  }
  if (!figures) return {};
  const parser::Stats& stats = tracked[*figures].stats;
  __builtin_prefetch(&stats);
  return {figures, stats.prepare(keys)};
}

void HostFilter::add(const parser::LogEntry& entry, const parser::LineKeys& keys, const Pending& pending,
                     std::chrono::system_clock::time_point at) {
  if (!enabled) return;
  if (pending.figures) tracked[*pending.figures].add(entry, keys, pending.prepared, at);
  // An exact choice that was already tracked has no chosen figures, since live reads the tracked
  // ones.
  if (chosen && selection && selection->matches(keys.host)) chosen->add(entry, keys, at);
}

void HostFilter::choose(std::optional<HostSelection> s, const parser::Stats& whole,
                        std::chrono::system_clock::time_point now) {
  selection = std::move(s);
  chosen.reset();
  untrackedSince.reset();
  if (!selection) return;
  ++uses;
  // Marks the kept histories of this choice as just used, so that historyFor replaces others
  // first.
  for (std::vector<ChoiceHistory>& kept : choiceHistory) {
    for (ChoiceHistory& c : kept) {
      if (c.choice == *selection) c.usedAt = uses;
    }
  }
  if (!selection->prefix && trackedAt(selection->text)) return;  // its own figures serve
  chosen.emplace();
  // Starts from what the matching tracked hosts have counted so far; add goes on from there.
  for (std::size_t i = 0; i < tracked.size(); ++i) {
    if (!selection->matches(trackedNames[i])) continue;
    chosen->stats.merge(tracked[i].stats);
    chosen->rates.merge(tracked[i].rates);
  }
  // A matching host without figures of its own has earlier requests that cannot be merged in, so
  // the notice must say since when the choice is counted.
  for (const auto& [host, count] : whole.topHosts) {
    if (count > 0 && selection->matches(host) && !trackedAt(host)) {
      untrackedSince = now;
      break;
    }
  }
}

const HistoryState* HostFilter::historyOf(std::size_t slot, const HostSelection& s) const {
  if (slot >= choiceHistory.size()) return nullptr;
  for (const ChoiceHistory& c : choiceHistory[slot]) {
    if (c.choice == s) return &c.state;
  }
  return nullptr;
}

HistoryState* HostFilter::historyOf(std::size_t slot, const HostSelection& s) {
  // Casting const away is allowed because this overload runs on a non-const object.
  return const_cast<HistoryState*>(std::as_const(*this).historyOf(slot, s));
}

// Finds the history of a choice or makes an empty one, replacing the least recently used entry
// once kKeptChoices are held. With usedAt values 3, 5 and 4, the entry with 3 goes. If all entries
// have a load in flight, the list grows past the limit instead. A later call may overwrite or move
// the entry, so the reference should not be kept.
HistoryState& HostFilter::historyFor(std::size_t slot, const HostSelection& s) {
  if (HistoryState* kept = historyOf(slot, s)) return *kept;
  std::vector<ChoiceHistory>& kept = choiceHistory[slot];
  ++uses;
  if (kept.size() >= kKeptChoices) {
    auto oldest = kept.end();
    for (auto it = kept.begin(); it != kept.end(); ++it) {
      if (it->state.loading || it->state.refreshing) continue;  // its answer has a place to go
      if (oldest == kept.end() || it->usedAt < oldest->usedAt) oldest = it;
    }
    if (oldest != kept.end()) {
      *oldest = ChoiceHistory{s, {}, uses};
      return oldest->state;
    }
  }
  return kept.emplace_back(ChoiceHistory{s, {}, uses}).state;
}

// Null means no filter is set. A host chosen before it was tracked switches to its own figures as
// soon as prepare gives it some.
const LiveFigures* HostFilter::live() const {
  if (!selection) return nullptr;
  if (!selection->prefix) {
    if (const std::optional<std::size_t> i = trackedAt(selection->text)) return &tracked[*i];
  }
  if (chosen) return &*chosen;
  static const LiveFigures kNone;
  return &kNone;
}

std::vector<std::string> cycleHosts(const Model& m) {
  const parser::Stats* stats = &m.liveStats;
  if (m.activeTab != Tab::kLive) {
    const HistoryState& h = m.history[historySlot(m.activeTab)];
    // The figures of all hosts come first, because those of a chosen host would shrink the cycle
    // to that host.
    stats = h.stats ? &*h.stats : shownPeriodStats(m, m.activeTab);
  }
  std::vector<std::string> hosts;
  if (!stats) return hosts;
  for (RankedCount& r : topN(stats->topHosts, kTopRows)) hosts.push_back(std::move(r.key));
  return hosts;
}

// Returns whether the key was used here, even if it changed nothing.
bool stepHostFilter(Model& m, const std::string& key) {
  HostFilter& f = m.hostFilter;
  if (f.draft) {
    if (key == "enter") {
      std::string text = std::move(*f.draft);
      // A moved-from draft still counts as open, so it has to be reset to close the line.
      f.draft.reset();
      if (text.empty()) {
        setChoice(m, std::nullopt);  // a prefix of nothing lets every host through
      } else {
        setChoice(m, HostSelection{std::move(text), true});
      }
    } else if (key == "esc") {
      f.draft.reset();
    } else if (key == "backspace") {
      dropLastCharacter(*f.draft);
    } else if (typedCharacter(key) && f.draft->size() + key.size() <= kMaxPrefixBytes) {
      f.draft->append(key);
    }
    return true;  // the line takes every key while it is open
  }
  if (key == "f") {
    const std::vector<std::string> hosts = cycleHosts(m);
    if (hosts.empty()) return true;
    auto next = hosts.begin();
    // With hosts a, b and c, repeated presses give a, b, c, then no filter. A prefix, or a host
    // that has left the list, starts again at a.
    if (f.selection && !f.selection->prefix) {
      const auto at = std::find(hosts.begin(), hosts.end(), f.selection->text);
      if (at != hosts.end()) next = at + 1;
    }
    if (next == hosts.end()) {
      setChoice(m, std::nullopt);
    } else {
      setChoice(m, HostSelection{*next, false});
    }
    return true;
  }
  if (key == "F") {
    setChoice(m, std::nullopt);
    return true;
  }
  if (key == "/") {
    // The current choice stays in force while the draft is open; escape leaves it untouched.
    f.draft.emplace();
    return true;
  }
  return false;
}

const parser::Stats& shownLiveStats(const Model& m) {
  const LiveFigures* live = m.hostFilter.live();
  return live ? live->stats : m.liveStats;
}

const RateRing& shownLiveRates(const Model& m) {
  const LiveFigures* live = m.hostFilter.live();
  return live ? live->rates : m.liveRates;
}

// Null when the chosen host or prefix has no kept history in this slot.
const HistoryState* shownHistory(const Model& m, Tab tab) {
  const std::size_t slot = historySlot(tab);
  if (!m.hostFilter.selection) return &m.history[slot];
  return m.hostFilter.historyOf(slot, *m.hostFilter.selection);
}

const parser::Stats* shownPeriodStats(const Model& m, Tab tab) {
  const HistoryState* h = shownHistory(m, tab);
  return h && h->stats ? &*h->stats : nullptr;
}

namespace {

// Lives as long as the program, so the functions below can return references into it.
const HistoryState kNoHistory;

const HistoryState& shownOrNone(const Model& m, Tab tab) {
  const HistoryState* h = shownHistory(m, tab);
  return h ? *h : kNoHistory;
}

}  // namespace

const std::vector<parser::Bucket>& shownBuckets(const Model& m, Tab tab) {
  return shownOrNone(m, tab).buckets;
}

const std::vector<parser::RankedPath>& shownTopPaths(const Model& m, Tab tab) {
  return shownOrNone(m, tab).topPaths;
}

const std::vector<parser::RankedPath>& shownTopErrorPaths(const Model& m) {
  return shownOrNone(m, Tab::kErrors).topErrorPaths;
}

const std::vector<parser::ErrorEntry>& shownErrors(const Model& m) {
  return shownOrNone(m, Tab::kErrors).errors;
}

std::string choiceLoadingNotice(const Model& m, Tab tab) {
  if (!m.hostFilter.selection) return {};
  const HistoryState* h = shownHistory(m, tab);
  // A failed first load also sets loaded, so the view gets to show its error. A missing history
  // yields a notice, which renderHistory relies on before it dereferences the pointer.
  if (h && h->loaded && !h->loading) return {};
  return fmt::format("▒▒ LOADING {} OF {} ▒▒", tab == Tab::kErrors ? "ERRORS" : "HISTORY",
                     hostFilterLabel(m));
}

std::string hostFilterLabel(const Model& m) {
  const std::optional<HostSelection>& s = m.hostFilter.selection;
  if (!s) return {};
  return safeText(s->text) + (s->prefix ? "*" : "");
}

std::string hostFilterNotice(const Model& m) {
  const HostFilter& f = m.hostFilter;
  if (!f.selection || !f.untrackedSince) return {};
  const std::string since = timestampLabel(std::chrono::floor<std::chrono::seconds>(*f.untrackedSince));
  // Takes the label's last eight characters, so the label must be at least that long.
  return fmt::format("{}: counted since {} only, not among the first {} hosts seen", hostFilterLabel(m),
                     since.substr(since.size() - 8), kTrackedHosts);
}

std::string renderPrefixLine(const Model& m, int width) {
  const std::string label = kTitleStyle.render("HOST PREFIX: ");
  const std::string hints = kDimStyle.render("   [ENTER] APPLY   [ESC] CANCEL");
  std::string typed = safeText(m.hostFilter.draft.value_or(std::string())) + "█";
  const int room = width - style::displayWidth(label);
  if (style::displayWidth(typed) + style::displayWidth(hints) <= room) return label + typed + hints;
  // The end of a long prefix stays in sight, where the typing goes on.
  bool cut = false;
  // One cell is held back for the ellipsis: with 17 cells of room, 16 remain for the text and its
  // cursor block. Whole UTF-8 characters go from the front, so none is split.
  while (style::displayWidth(typed) > std::max(room - 1, 1) && typed.size() > 1) {
    std::size_t bytes = 1;
    while (bytes < typed.size() && (static_cast<unsigned char>(typed[bytes]) & 0xC0) == 0x80) ++bytes;
    typed.erase(0, bytes);
    cut = true;
  }
  const std::string line = label + (cut ? "…" : "") + typed;
  return style::truncateToWidth(line, width);
}

}  // namespace brenvik::tui
