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

Model::Cmd Model::init() {
  return Cmd::batch(
      {startStreaming(client, logPath, lines, quit), tick(), fetchSysStats(client), watchLines(lines, quit)});
}

Model::Cmd Model::update(const Msg& msg) {
  return std::visit(
      [this](const auto& m) -> Cmd {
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
          if (key == "q" || key == "ctrl+c") {
            quit->raise();  // a no-op once raised
            return Cmd::quit();
          }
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
          return ensureHistory(tab == Tab::kErrors ? Tab::kDay : tab);
        } else if constexpr (std::is_same_v<T, TickMsg>) {
          ++ticks;
          std::vector<Cmd> cmds;
          cmds.push_back(tick());
          cmds.push_back(drainLines(lines));
          if (ticks % kProbeEvery == 0) cmds.push_back(fetchSysStats(client));
          if (activeTab == Tab::kDay || activeTab == Tab::kWeek) {
            cmds.push_back(maybeRefreshHistory(activeTab));
          } else if (activeTab == Tab::kErrors) {
            cmds.push_back(maybeRefreshHistory(Tab::kDay));
          }
          return Cmd::batch(std::move(cmds));
        } else if constexpr (std::is_same_v<T, NewLinesMsg>) {
          parser::LogEntry entry;  // reused: a warm batch decodes without allocating
          for (const std::string& line : m.lines) {
            if (parser::parseLine(line, entry)) liveStats.add(entry);
          }
          return m.watched ? watchLines(lines, quit) : drainLines(lines);
        } else if constexpr (std::is_same_v<T, ErrorMsg>) {
          err = m.err;
          return {};
        } else if constexpr (std::is_same_v<T, SysStatsMsg>) {
          cpu = m.cpu;
          memUsed = m.memUsed;
          memTotal = m.memTotal;
          return {};
        } else if constexpr (std::is_same_v<T, HistoryLoadedMsg>) {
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
