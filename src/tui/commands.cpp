#include "tui/commands.h"

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "core/done_signal.h"
#include "core/line_queue.h"
#include "host/aggregation_job.h"
#include "host/follow_log.h"
#include "host/sys_stats.h"
#include "ssh/client.h"
#include "term/cmd.h"

namespace brenvik::tui {
namespace {

using Msg = Model::Msg;

// Whether an error came with the loss of the link (the command failed
// because the connection is gone, not because of the host's answer).
bool linkLost(const ssh::Client& client) { return client.linkError().has_value(); }

// The stream's end as the dashboard learns it.
StreamEndedMsg endedMsg(const ssh::Client* client, const ssh::StreamStatus& status) {
  const ssh::StreamSnapshot snap = status.snapshot();
  const ssh::StreamEnd end = snap.end.value_or(ssh::StreamEnd{});
  const bool lost = end.reason == ssh::StreamEndReason::kLinkLost || (client && linkLost(*client));
  return StreamEndedMsg{end.why, lost, static_cast<std::int64_t>(snap.consumedBytes),
                        static_cast<std::int64_t>(snap.skippedLines)};
}

NewLinesMsg linesMsg(std::vector<LineBatch> lines, bool watched, const ssh::StreamStatus& status) {
  NewLinesMsg msg;
  msg.lines = std::move(lines);
  msg.watched = watched;
  const ssh::StreamSnapshot snap = status.snapshot();
  msg.skippedLines = static_cast<std::int64_t>(snap.skippedLines);
  msg.errorTotal = snap.stderrTotal;
  msg.errorLines = snap.stderrTail;
  return msg;
}

Model::Cmd startStreaming(std::shared_ptr<ssh::Client> client, std::string logPath,
                          std::optional<host::FollowPlace> from, std::shared_ptr<LineQueue> queue,
                          std::shared_ptr<DoneSignal> done, std::shared_ptr<ssh::StreamStatus> status) {
  return Model::Cmd([client = std::move(client), logPath = std::move(logPath), from, queue = std::move(queue),
                     done = std::move(done), status = std::move(status)]() -> std::optional<Msg> {
    if (!client) return ErrorMsg{Error("no connection to stream from")};
    auto started = host::followLog(*client, logPath, from, queue, done, status);
    if (!started) {
      const bool lost = linkLost(*client);
      return StreamEndedMsg{Error::wrap("follow the log", started.error()), lost,
                            static_cast<std::int64_t>(status->consumedBytes()), 0};
    }
    return StreamStartedMsg{};
  });
}

Model::Cmd drainLines(std::shared_ptr<LineQueue> queue, std::shared_ptr<ssh::StreamStatus> status) {
  return Model::Cmd([queue = std::move(queue), status = std::move(status)]() -> std::optional<Msg> {
    std::vector<LineBatch> lines = queue->popBatch(kDrainBatch);
    if (lines.empty()) return std::nullopt;
    return linesMsg(std::move(lines), false, *status);
  });
}

// One of these is always waiting while the stream runs, so lines are taken
// as they arrive instead of waiting for the next tick. Once the stream has
// ended and its last line is taken, it answers with the end.
Model::Cmd watchLines(std::shared_ptr<ssh::Client> client, std::shared_ptr<LineQueue> queue,
                      std::shared_ptr<DoneSignal> done, std::shared_ptr<ssh::StreamStatus> status) {
  return Model::Cmd([client = std::move(client), queue = std::move(queue), done = std::move(done),
                     status = std::move(status)]() -> std::optional<Msg> {
    std::vector<LineBatch> lines = queue->waitBatch(kDrainBatch, *done);
    if (!lines.empty()) return linesMsg(std::move(lines), true, *status);
    if (done->raised() || !queue->closed()) return std::nullopt;  // the dashboard is quitting
    return endedMsg(client.get(), *status);
  });
}

// The probe's deadline: a sample takes half a second; a host that does not
// answer in 10 s gets "—" instead of a stale figure.
constexpr std::chrono::seconds kProbeTimeout{10};
// The history job reads up to eight days of logs, compressed ones too; on a
// large, busy host that takes minutes. Past 15 minutes it is given up (and
// ended on the host), and a quit ends it at once.
constexpr std::chrono::minutes kHistoryTimeout{15};

Model::Cmd probeHost(std::shared_ptr<ssh::Client> client, std::shared_ptr<DoneSignal> quit) {
  return Model::Cmd([client = std::move(client), quit = std::move(quit)]() -> std::optional<Msg> {
    SysStatsMsg msg;
    if (!client) {
      msg.err = Error("no connection to probe");
      return msg;
    }
    auto sample = host::sysStats(*client, ssh::RunOptions{kProbeTimeout, quit});
    if (!sample) {
      msg.err = sample.error();
      msg.linkLost = linkLost(*client);
      return msg;
    }
    msg.cpu = sample->cpu;
    msg.memUsed = sample->memUsed;
    msg.memTotal = sample->memTotal;
    return msg;
  });
}

Model::Cmd loadHistory(std::shared_ptr<ssh::Client> client, std::string logPath, LoadHistory load,
                       std::shared_ptr<DoneSignal> quit) {
  return Model::Cmd([client = std::move(client), logPath = std::move(logPath), load,
                     quit = std::move(quit)]() -> std::optional<Msg> {
    if (!client)
      return HistoryLoadedMsg{load.tab, nullptr, Error("no connection to load history from"), false,
                              load.choice};
    std::optional<host::HostChoice> choice;
    if (load.choice) choice = host::HostChoice{load.choice->text, load.choice->prefix};
    auto agg = host::loadAggregatedHistory(*client, logPath, load.days,
                                           ssh::RunOptions{kHistoryTimeout, quit}, choice);
    if (!agg) return HistoryLoadedMsg{load.tab, nullptr, agg.error(), linkLost(*client), load.choice};
    auto shared = std::make_shared<parser::AggregatedHistory>(std::move(*agg));
    shared->filterSince(load.cutoff);
    return HistoryLoadedMsg{load.tab, std::move(shared), std::nullopt, false, load.choice};
  });
}

Model::Cmd tick() {
  return term::tick<Msg>(std::chrono::seconds(1), [](Clock::time_point at) { return TickMsg{at}; });
}

Model::Cmd reconnectDue(Reconnect request) {
  return term::tick<Msg>(request.delay,
                         [attempt = request.attempt](Clock::time_point) { return ReconnectDueMsg{attempt}; });
}

// Brings the link back if it is down; with a working link (only the stream
// ended) there is nothing to do.
Model::Cmd redial(std::shared_ptr<ssh::Client> client, Redial request) {
  return Model::Cmd([client = std::move(client), request]() -> std::optional<Msg> {
    if (!client) return ReconnectedMsg{request.attempt, Error("no connection to bring back")};
    if (!client->linkError()) return ReconnectedMsg{request.attempt, std::nullopt};
    Status back = client->reconnect();
    if (!back) return ReconnectedMsg{request.attempt, back.error()};
    return ReconnectedMsg{request.attempt, std::nullopt};
  });
}

Model::Cmd learnInode(std::shared_ptr<ssh::Client> client, std::string logPath) {
  return Model::Cmd([client = std::move(client), logPath = std::move(logPath)]() -> std::optional<Msg> {
    if (!client) return InodeMsg{};
    ssh::CommandResult run =
        client->runCommand(host::logInodeCommand(logPath), ssh::RunOptions{kProbeTimeout, {}});
    if (run.error) return InodeMsg{};
    return InodeMsg{host::parseLogInode(run.output)};
  });
}

}  // namespace

Model::Cmd commandsFor(const Requests& requests, const Model& model) {
  std::vector<Model::Cmd> cmds;
  cmds.reserve(requests.size());
  for (const Request& request : requests) {
    cmds.push_back(std::visit(
        [&model](const auto& r) -> Model::Cmd {
          using T = std::decay_t<decltype(r)>;
          if constexpr (std::is_same_v<T, StartStream>) {
            return startStreaming(model.client, model.logPath, r.from, model.lines, model.quit, model.stream);
          } else if constexpr (std::is_same_v<T, DrainLines>) {
            return drainLines(model.lines, model.stream);
          } else if constexpr (std::is_same_v<T, WatchLines>) {
            return watchLines(model.client, model.lines, model.quit, model.stream);
          } else if constexpr (std::is_same_v<T, ProbeHost>) {
            return probeHost(model.client, model.quit);
          } else if constexpr (std::is_same_v<T, LoadHistory>) {
            return loadHistory(model.client, model.logPath, r, model.quit);
          } else if constexpr (std::is_same_v<T, Tick>) {
            return tick();
          } else if constexpr (std::is_same_v<T, Reconnect>) {
            return reconnectDue(r);
          } else if constexpr (std::is_same_v<T, Redial>) {
            return redial(model.client, r);
          } else if constexpr (std::is_same_v<T, LearnInode>) {
            return learnInode(model.client, model.logPath);
          } else if constexpr (std::is_same_v<T, Quit>) {
            model.quit->raise();  // a no-op once raised
            return Model::Cmd::quit();
          } else {
            static_assert(sizeof(T) == 0, "unhandled request");
            return {};
          }
        },
        request));
  }
  return Model::Cmd::batch(std::move(cmds));
}

}  // namespace brenvik::tui
