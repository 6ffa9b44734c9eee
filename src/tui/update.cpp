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

}  // namespace

model::Cmd model::init() {
  return Cmd::batch({startStreaming(client, logPath, lineCh, doneCh), tick(), fetchSysStats(client),
                     watchLines(lineCh, doneCh)});
}

model::Cmd model::update(const Msg& msg) {
  return std::visit(
      [this](const auto& m) -> Cmd {
        using T = std::decay_t<decltype(m)>;
        if constexpr (std::is_same_v<T, term::WindowSizeMsg>) {
          width = m.width;
          height = m.height;
          return {};
        } else if constexpr (std::is_same_v<T, term::MouseMsg>) {
          if (activeTab != tabErrors) return {};
          if (m.button == term::MouseButton::kWheelUp && errorsScrollOffset > 0) --errorsScrollOffset;
          if (m.button == term::MouseButton::kWheelDown) ++errorsScrollOffset;
          return {};
        } else if constexpr (std::is_same_v<T, term::KeyMsg>) {
          const std::string& key = m.key;
          if (key == "q" || key == "ctrl+c") {
            doneCh->raise();  // a no-op once raised
            return Cmd::quit();
          }
          viewTab tab;
          if (key == "1") {
            tab = tabLive;
          } else if (key == "2") {
            tab = tabDay;
          } else if (key == "3") {
            tab = tabWeek;
          } else if (key == "4") {
            tab = tabErrors;
          } else {
            return {};
          }
          activeTab = tab;
          errorsScrollOffset = 0;
          if (tab == tabLive) return {};
          return ensureHistory(tab == tabErrors ? tabDay : tab);
        } else if constexpr (std::is_same_v<T, tickMsg>) {
          ++ticks;
          std::vector<Cmd> cmds;
          cmds.push_back(tick());
          cmds.push_back(drainLines(lineCh));
          if (ticks % kProbeEvery == 0) cmds.push_back(fetchSysStats(client));
          if (activeTab == tabDay || activeTab == tabWeek) {
            cmds.push_back(maybeRefreshHistory(activeTab));
          } else if (activeTab == tabErrors) {
            cmds.push_back(maybeRefreshHistory(tabDay));
          }
          return Cmd::batch(std::move(cmds));
        } else if constexpr (std::is_same_v<T, newLinesMsg>) {
          parser::LogEntry entry;  // reused: a warm batch decodes without allocating
          for (const std::string& line : m.lines) {
            if (parser::parseLine(line, entry)) liveStats.add(entry);
          }
          return m.watched ? watchLines(lineCh, doneCh) : drainLines(lineCh);
        } else if constexpr (std::is_same_v<T, errMsg>) {
          err = m.err;
          return {};
        } else if constexpr (std::is_same_v<T, sysStatsMsg>) {
          cpu = m.cpu;
          memUsed = m.memUsed;
          memTotal = m.memTotal;
          return {};
        } else if constexpr (std::is_same_v<T, historyLoadedMsg>) {
          onHistoryLoaded(m);
          return {};
        } else {
          static_assert(sizeof(T) == 0, "unhandled message");
          return {};
        }
      },
      msg);
}

}  // namespace brenvik::tui
