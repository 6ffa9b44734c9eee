// The fleet's update rules: each host's messages to its own model, the
// fleet's keys, and the model the views draw.

#include "tui/fleet.h"

#include <algorithm>
#include <chrono>
#include <string>
#include <type_traits>
#include <utility>

#include <fmt/format.h>

#include "tui/commands.h"
#include "tui/layout.h"
#include "tui/views.h"

namespace brenvik::tui {
namespace {

// The merged figures are rebuilt at once for a key, a resize or a change of
// a host's link, stream or history; for lines, ticks and probes (many a
// second with many hosts) at most this often.
constexpr std::chrono::milliseconds kShownEvery{250};
constexpr int kFrameChrome = 5;  // header and tab bar (two lines each), help line
// Each host's line queue: a quarter of the single host's, so that many hosts
// do not hold many full queues (and as many drained batches in flight).
constexpr std::size_t kHostLineQueueCapacity = kLineQueueCapacity / 4;
// And its storages: a full queue of log lines (~8) and as many to fill while
// a drain is counted, 4 MiB a host at most.
constexpr std::size_t kHostLineQueueStorages = 16;

// A host's command as the fleet's: every message it answers with tagged
// with the host.
Fleet::Cmd forHost(Model::Cmd cmd, std::size_t host) {
  std::vector<Fleet::Cmd> parts;
  if (cmd.quits()) parts.push_back(Fleet::Cmd::quit());
  for (Model::Cmd::Task& task : cmd.takeTasks()) {
    parts.emplace_back([task = std::move(task), host]() -> std::optional<Fleet::Msg> {
      std::optional<Model::Msg> msg = task();
      if (!msg) return std::nullopt;
      return Fleet::Msg(HostMsg{host, std::move(*msg)});
    });
  }
  for (Model::Cmd::Timer& timer : cmd.takeTimers()) {
    parts.push_back(Fleet::Cmd::timer(
        {timer.deadline, [make = std::move(timer.make), host](std::chrono::system_clock::time_point at) {
           return Fleet::Msg(HostMsg{host, make(at)});
         }}));
  }
  return Fleet::Cmd::batch(std::move(parts));
}

bool isTabKey(const std::string& key) {
  return key == "1" || key == "2" || key == "3" || key == "4" || key == "tab" || key == "shift+tab";
}

}  // namespace

Fleet initialFleet(std::vector<FleetHost> hosts) {
  Fleet f;
  f.quit = std::make_shared<DoneSignal>();
  for (FleetHost& h : hosts) {
    const bool up = h.client && !h.client->linkError();
    Model m = initialModel(std::move(h.client), std::move(h.logPath));
    m.quit = f.quit;
    m.lines = std::make_shared<LineQueue>(kHostLineQueueCapacity, kHostLineQueueStorages);
    m.hostFilter.enabled = false;  // the fleet passes no filter keys on
    if (!up) {
      // Watched as a lost link: the stream starts once a reconnect succeeds.
      m.feed.running = false;
      m.probing = false;
    }
    f.names.push_back(std::move(h.name));
    f.hosts.push_back(std::move(m));
    f.everUp.push_back(up);
  }
  f.refreshShown();
  return f;
}

Fleet::Cmd Fleet::init() {
  std::vector<Cmd> cmds;
  for (std::size_t i = 0; i < hosts.size(); ++i) {
    Model& h = hosts[i];
    Requests first;
    if (everUp[i]) {
      first = h.firstRequests();
    } else {
      first = {Tick{}};
      const std::optional<Error> why = h.client ? h.client->linkError() : Error("no connection");
      for (Request& r : h.onLinkLost(why.value_or(Error("not connected")))) first.push_back(std::move(r));
    }
    cmds.push_back(forHost(commandsFor(first, h), i));
  }
  refreshShown();
  return Cmd::batch(std::move(cmds));
}

Fleet::Cmd Fleet::update(const Msg& msg) {
  bool routine = false;
  Cmd out = std::visit(
      [&](const auto& m) -> Cmd {
        using T = std::decay_t<decltype(m)>;
        if constexpr (std::is_same_v<T, HostMsg>) {
          if (m.host >= hosts.size()) return {};
          routine = std::holds_alternative<NewLinesMsg>(m.msg) || std::holds_alternative<TickMsg>(m.msg) ||
                    std::holds_alternative<SysStatsMsg>(m.msg) || std::holds_alternative<InodeMsg>(m.msg);
          const bool wasUp = hosts[m.host].link.up;
          Model& h = hosts[m.host];
          Cmd cmd = forHost(h.update(m.msg), m.host);
          if (h.link.up && std::holds_alternative<ReconnectedMsg>(m.msg)) everUp[m.host] = true;
          routine = routine && h.link.up == wasUp;
          return cmd;
        } else if constexpr (std::is_same_v<T, term::WindowSizeMsg>) {
          width = m.width;
          height = m.height;
          std::vector<Cmd> cmds;
          for (std::size_t i = 0; i < hosts.size(); ++i) cmds.push_back(forHost(hosts[i].update(m), i));
          return Cmd::batch(std::move(cmds));
        } else if constexpr (std::is_same_v<T, term::MouseMsg>) {
          if (activeTab != Tab::kErrors || helpOpen) return {};
          if (m.button == term::MouseButton::kWheelUp) --errorsScrollOffset;
          if (m.button == term::MouseButton::kWheelDown) ++errorsScrollOffset;
          return {};
        } else {
          const std::string& key = m.key;
          const auto quitAll = [this] {
            quit->raise();
            return Cmd::quit();
          };
          if (key == "ctrl+c") return quitAll();
          if (helpOpen) {
            helpOpen = false;
            return {};
          }
          if (key == "q" || key == "Q") return quitAll();
          if (key == "?") {
            helpOpen = true;
            return {};
          }
          if (key == "s" && !hosts.empty()) {
            narrowed = narrowed ? (*narrowed + 1) % hosts.size() : 0;
            errorsScrollOffset = 0;
            return {};
          }
          if (key == "S") {
            narrowed.reset();
            errorsScrollOffset = 0;
            return {};
          }
          if (activeTab == Tab::kErrors) {
            const std::int64_t maxOffset = errorsMaxOffset(shown);
            if (auto to = scrolledOffset(key, errorsScrollOffset, errorsPageRows(shown), maxOffset)) {
              errorsScrollOffset = *to;
              return {};
            }
          }
          if (!isTabKey(key)) return {};
          // Every host's model changes tab and asks for its own history.
          std::vector<Cmd> cmds;
          for (std::size_t i = 0; i < hosts.size(); ++i) cmds.push_back(forHost(hosts[i].update(m), i));
          if (!hosts.empty()) activeTab = hosts.front().activeTab;
          errorsScrollOffset = 0;
          return Cmd::batch(std::move(cmds));
        }
      },
      msg);
  if (!routine || now() - shownAt >= kShownEvery) refreshShown();
  return out;
}

void Fleet::refreshShown() {
  shownAt = now();
  if (narrowed && *narrowed < hosts.size()) {
    shown = hosts[*narrowed];
  } else {
    narrowed.reset();
    shown = mergedModel(hosts, names);
  }
  shown.width = width;
  shown.height = height;
  shown.activeTab = activeTab;
  shown.helpOpen = helpOpen;
  shown.now = now;
  shown.err.reset();  // a host's own failure is its row in SERVERS
  FleetHeader header = shown.fleet.value_or(FleetHeader{});
  const std::vector<ServerRow> rows = serverRows();
  if (narrowed) {
    const auto row =
        std::find_if(rows.begin(), rows.end(), [&](const ServerRow& r) { return r.host == *narrowed; });
    header.scope = fmt::format("{} ({} of {})", names[*narrowed], *narrowed + 1, hosts.size());
    header.state = row->state;
    header.allUp = row->health == ServerHealth::kConnected;
    header.errorServers.clear();
  } else {
    int up = 0, reconnecting = 0, failed = 0;
    for (const ServerRow& r : rows) {
      up += r.health == ServerHealth::kConnected;
      reconnecting += r.health == ServerHealth::kReconnecting;
      failed += r.health == ServerHealth::kFailed;
    }
    header.scope = fmt::format("fleet of {}", hosts.size());
    std::vector<std::string> parts;
    parts.push_back(fmt::format("{} connected", up));
    if (reconnecting > 0) parts.push_back(fmt::format("{} reconnecting", reconnecting));
    if (failed > 0) parts.push_back(fmt::format("{} failed", failed));
    header.state = fmt::format("{}", fmt::join(parts, " · "));
    header.allUp = up == static_cast<int>(rows.size());
  }
  shown.fleet = std::move(header);
  errorsScrollOffset = std::clamp<std::int64_t>(errorsScrollOffset, 0, errorsMaxOffset(shown));
  shown.errorsScrollOffset = errorsScrollOffset;
}

std::string Fleet::view() const {
  const int w = static_cast<int>(std::clamp<std::int64_t>(width, 0, 100'000));
  const int h = static_cast<int>(std::clamp<std::int64_t>(height, 0, 100'000));
  if (activeTab != Tab::kLive || helpOpen || w < kMinWidth || h < kMinHeight) return shown.view();
  // LIVE: the SERVERS panel above the tab's panels, in the rows that leave
  // the tab at least the smallest frame's body.
  const std::vector<std::string> servers = renderServers(serverRows(), narrowed, w, h - kMinHeight);
  std::vector<std::string> lines = splitBlock(renderHeader(shown));
  for (std::string& l : splitBlock(renderTabBar(shown))) lines.push_back(std::move(l));
  for (const std::string& l : servers) lines.push_back(l);
  const int bodyRows = h - kFrameChrome - static_cast<int>(servers.size());
  std::vector<std::string> body = splitBlock(renderLive(shown, {w, bodyRows}));
  body.resize(static_cast<std::size_t>(std::max(bodyRows, 0)));
  for (std::string& l : body) lines.push_back(std::move(l));
  lines.push_back(renderHelpLine(shown));
  for (std::string& l : lines) l = fitLine(l, w);
  return fmt::format("{}", fmt::join(lines, "\n"));
}

}  // namespace brenvik::tui
