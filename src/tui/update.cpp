#include <algorithm>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "parser/log_entry.h"
#include "tui/commands.h"
#include "tui/model.h"
#include "tui/views.h"

namespace brenvik::tui {
namespace {

// Ticks between two samples of the host's CPU and memory.
constexpr std::int64_t kProbeEvery = 5;
constexpr int kTabCount = 4;

std::optional<Tab> tabOfKey(const std::string& key, Tab current) {
  if (key == "1") return Tab::kLive;
  if (key == "2") return Tab::kDay;
  if (key == "3") return Tab::kWeek;
  if (key == "4") return Tab::kErrors;
  const int at = static_cast<int>(current);
  if (key == "tab") return static_cast<Tab>((at + 1) % kTabCount);
  if (key == "shift+tab") return static_cast<Tab>((at + kTabCount - 1) % kTabCount);
  return std::nullopt;
}

// Times the inode of a new log file is asked for.
constexpr int kInodeTries = 3;

// The history tab a tab's slot is loaded for (ERRORS shows 1 DAY's), none
// for LIVE.
std::optional<Tab> historyTabOf(Tab tab) {
  if (tab == Tab::kLive) return std::nullopt;
  return tab == Tab::kErrors ? Tab::kDay : tab;
}

}  // namespace

std::optional<std::int64_t> scrolledOffset(const std::string& key, std::int64_t offset, std::int64_t page,
                                           std::int64_t maxOffset) {
  if (key == "up" || key == "k") return offset - 1;
  if (key == "down" || key == "j") return offset + 1;
  if (key == "pgup") return offset - page;
  if (key == "pgdown" || key == " " || key == "space") return offset + page;
  if (key == "home" || key == "g") return 0;
  if (key == "end" || key == "G") return maxOffset;
  return std::nullopt;
}

Requests Model::firstRequests() const { return {StartStream{}, Tick{}, ProbeHost{}, WatchLines{}}; }

Requests Model::step(const Msg& msg) {
  return std::visit(
      [this](const auto& m) -> Requests {
        using T = std::decay_t<decltype(m)>;
        if constexpr (std::is_same_v<T, term::WindowSizeMsg>) {
          width = m.width;
          height = m.height;
          errorsScrollOffset = std::clamp<std::int64_t>(errorsScrollOffset, 0, errorsMaxOffset(*this));
          return {};
        } else if constexpr (std::is_same_v<T, term::MouseMsg>) {
          if (activeTab != Tab::kErrors || helpOpen) return {};
          if (m.button == term::MouseButton::kWheelUp) --errorsScrollOffset;
          if (m.button == term::MouseButton::kWheelDown) ++errorsScrollOffset;
          errorsScrollOffset = std::clamp<std::int64_t>(errorsScrollOffset, 0, errorsMaxOffset(*this));
          return {};
        } else if constexpr (std::is_same_v<T, term::KeyMsg>) {
          const std::string& key = m.key;
          if (key == "ctrl+c") return {Quit{}};
          if (helpOpen) {  // any other key only closes the overlay
            helpOpen = false;
            return {};
          }
          if (stepHostFilter(*this, key)) {  // while the prefix line is open, every key
            // A new choice on a history tab loads its history (when kept
            // and fresh, it shows at once).
            const std::optional<Tab> tab = historyTabOf(activeTab);
            if (tab) {
              if (auto load = ensureHistory(*tab)) return {*load};
            }
            return {};
          }
          if (key == "q" || key == "Q") return {Quit{}};
          if (key == "?") {
            helpOpen = true;
            return {};
          }
          if (activeTab == Tab::kErrors) {
            const std::int64_t maxOffset = errorsMaxOffset(*this);
            if (auto to = scrolledOffset(key, errorsScrollOffset, errorsPageRows(*this), maxOffset)) {
              errorsScrollOffset = std::clamp<std::int64_t>(*to, 0, maxOffset);
              return {};
            }
          }
          const std::optional<Tab> tab = tabOfKey(key, activeTab);
          if (!tab) return {};
          activeTab = *tab;
          errorsScrollOffset = 0;
          if (*tab == Tab::kLive) return {};
          if (auto load = ensureHistory(*historyTabOf(*tab))) return {*load};
          return {};
        } else if constexpr (std::is_same_v<T, TickMsg>) {
          ++ticks;
          Requests out{Tick{}, DrainLines{}};
          if (!link.up) return out;  // nothing to ask the host until it is back
          // One probe at a time: a slow host gets fewer, never overlapping.
          if (ticks % kProbeEvery == 0 && !probing) {
            probing = true;
            out.emplace_back(ProbeHost{});
          }
          if (const std::optional<Tab> tab = historyTabOf(activeTab)) {
            if (auto load = maybeRefreshHistory(*tab)) out.emplace_back(*load);
          }
          return out;
        } else if constexpr (std::is_same_v<T, NewLinesMsg>) {
          LineCounting counting;  // its entries reused: a warm batch decodes without allocating
          Requests out;
          for (const LineBatch& batch : m.lines) {
            // A batch's lines arrived together: one time of arrival for all.
            const Clock::time_point at = now();
            // Each line's bytes asked for two lines before it is decoded.
            batch.prefetch(1);
            for (std::size_t i = 0; i < batch.size(); ++i) {
              batch.prefetch(i + 2);
              for (Request& r : onFollowerLine(batch[i], counting, at)) out.push_back(std::move(r));
            }
          }
          countWaiting(counting);
          feed.skippedLines = std::max(feed.skippedLines, m.skippedLines);
          if (m.errorTotal > feed.errorLinesSeen && !m.errorLines.empty()) {
            feed.errorLinesSeen = m.errorTotal;
            // Standard error carries the host's words around the follower
            // (sshd's "Could not chdir to home directory", the shell's), in
            // no fixed order with its output: the follower's own word on the
            // log is the one to keep.
            if (!feed.notice) feed.notice = "host: " + m.errorLines.back();
          }
          // The waiting drain is armed again; a tick's drain is not, or each
          // tick would start one more chain while the lines come faster
          // than they are counted.
          if (m.watched) out.emplace_back(WatchLines{});
          return out;
        } else if constexpr (std::is_same_v<T, ErrorMsg>) {
          err = m.err;
          return {};
        } else if constexpr (std::is_same_v<T, SysStatsMsg>) {
          probing = false;
          if (m.err) {
            sampleKnown = false;
            if (m.linkLost) return onLinkLost(*m.err);
            return {};
          }
          cpu = m.cpu;
          memUsed = m.memUsed;
          memTotal = m.memTotal;
          sampleKnown = link.up;
          return {};
        } else if constexpr (std::is_same_v<T, HistoryLoadedMsg>) {
          keepErrorsPosition([&] { onHistoryLoaded(m); });
          if (m.linkLost && m.err) return onLinkLost(*m.err);
          // The slot is free again: the choice shown now, if it has no
          // history yet (chosen while this load ran), loads next.
          if (const std::optional<Tab> tab = historyTabOf(activeTab)) {
            if (auto load = startHistory(*tab)) return {*load};
          }
          return {};
        } else if constexpr (std::is_same_v<T, StreamStartedMsg>) {
          return {WatchLines{}};
        } else if constexpr (std::is_same_v<T, StreamEndedMsg>) {
          return onStreamEnded(m);
        } else if constexpr (std::is_same_v<T, ReconnectDueMsg>) {
          return {Redial{m.attempt}};
        } else if constexpr (std::is_same_v<T, ReconnectedMsg>) {
          return onReconnected(m);
        } else if constexpr (std::is_same_v<T, InodeMsg>) {
          if (feed.inode) return {};
          feed.inode = m.inode;
          // A failed answer is asked again a few times while the link is up:
          // without the inode an outage cannot resume this file.
          if (!m.inode && link.up && feed.inodeTries < kInodeTries) {
            ++feed.inodeTries;
            return {LearnInode{}};
          }
          return {};
        } else {
          static_assert(sizeof(T) == 0, "unhandled message");
          return {};
        }
      },
      msg);
}

void Model::keepErrorsPosition(const std::function<void()>& reload) {
  const std::vector<parser::ErrorEntry>& before = shownErrors(*this);
  std::optional<parser::ErrorEntry> anchor;  // none at the top: the top shows the newest entries
  if (errorsScrollOffset > 0 && errorsScrollOffset < static_cast<std::int64_t>(before.size())) {
    anchor = before[static_cast<std::size_t>(errorsScrollOffset)];
  }
  const std::int64_t offset = errorsScrollOffset;
  reload();
  const std::vector<parser::ErrorEntry>& after = shownErrors(*this);
  const auto same = [&](const parser::ErrorEntry& e) {
    return e.time == anchor->time && e.status == anchor->status && e.method == anchor->method &&
           e.uri == anchor->uri && e.host == anchor->host && e.remoteIP == anchor->remoteIP;
  };
  const auto it = anchor ? std::find_if(after.begin(), after.end(), same) : after.end();
  errorsScrollOffset = it != after.end() ? it - after.begin() : offset;
  errorsScrollOffset = std::clamp<std::int64_t>(errorsScrollOffset, 0, errorsMaxOffset(*this));
}

Model::Cmd Model::init() { return commandsFor(firstRequests(), *this); }

Model::Cmd Model::update(const Msg& msg) { return commandsFor(step(msg), *this); }

}  // namespace brenvik::tui
