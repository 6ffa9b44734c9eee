#include <algorithm>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "parser/log_entry.h"
#include "tui/commands.h"
#include "tui/model.h"

namespace brenvik::tui {
namespace {

// Ticks between two samples of the host's CPU and memory.
constexpr std::int64_t kProbeEvery = 5;
// Times the inode of a new log file is asked for.
constexpr int kInodeTries = 3;

}  // namespace

Requests Model::firstRequests() const { return {StartStream{}, Tick{}, ProbeHost{}, WatchLines{}}; }

Requests Model::step(const Msg& msg) {
  return std::visit(
      [this](const auto& m) -> Requests {
        using T = std::decay_t<decltype(m)>;
        if constexpr (std::is_same_v<T, term::WindowSizeMsg>) {
          width = m.width;
          height = m.height;
          return {};
        } else if constexpr (std::is_same_v<T, term::MouseMsg>) {
          if (activeTab != Tab::kErrors) return {};
          if (m.button == term::MouseButton::kWheelUp && errorsScrollOffset > 0) --errorsScrollOffset;
          if (m.button == term::MouseButton::kWheelDown) ++errorsScrollOffset;
          return {};
        } else if constexpr (std::is_same_v<T, term::KeyMsg>) {
          const std::string& key = m.key;
          if (key == "q" || key == "ctrl+c") return {Quit{}};
          Tab tab;
          if (key == "1") {
            tab = Tab::kLive;
          } else if (key == "2") {
            tab = Tab::kDay;
          } else if (key == "3") {
            tab = Tab::kWeek;
          } else if (key == "4") {
            tab = Tab::kErrors;
          } else {
            return {};
          }
          activeTab = tab;
          errorsScrollOffset = 0;
          if (tab == Tab::kLive) return {};
          if (auto load = ensureHistory(tab == Tab::kErrors ? Tab::kDay : tab)) return {*load};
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
          std::optional<LoadHistory> load;
          if (activeTab == Tab::kDay || activeTab == Tab::kWeek) {
            load = maybeRefreshHistory(activeTab);
          } else if (activeTab == Tab::kErrors) {
            load = maybeRefreshHistory(Tab::kDay);
          }
          if (load) out.emplace_back(*load);
          return out;
        } else if constexpr (std::is_same_v<T, NewLinesMsg>) {
          parser::LogEntry entry;  // reused: a warm batch decodes without allocating
          Requests out;
          for (const std::string& line : m.lines) {
            for (Request& r : onFollowerLine(line, entry)) out.push_back(std::move(r));
          }
          feed.skippedLines = std::max(feed.skippedLines, m.skippedLines);
          if (m.errorTotal > feed.errorLinesSeen && !m.errorLines.empty()) {
            feed.errorLinesSeen = m.errorTotal;
            feed.notice = "host: " + m.errorLines.back();
          }
          out.emplace_back(m.watched ? Request(WatchLines{}) : Request(DrainLines{}));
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
          onHistoryLoaded(m);
          if (m.linkLost && m.err) return onLinkLost(*m.err);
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

Model::Cmd Model::init() { return commandsFor(firstRequests(), *this); }

Model::Cmd Model::update(const Msg& msg) { return commandsFor(step(msg), *this); }

}  // namespace brenvik::tui
