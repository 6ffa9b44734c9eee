#include "tui/commands.h"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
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

// Sleeps for d or until the signal is raised; true when it was raised.
bool waitFor(DoneSignal& signal, std::chrono::milliseconds d) {
  std::mutex mu;
  std::condition_variable cv;
  bool raised = false;
  DoneSignal::Subscription wake = signal.subscribe([&] {
    std::lock_guard lock(mu);
    raised = true;
    cv.notify_all();
  });
  std::unique_lock lock(mu);
  cv.wait_for(lock, d, [&] { return raised || signal.raised(); });
  return raised || signal.raised();
}

Model::Cmd startStreaming(std::shared_ptr<ssh::Client> client, std::string logPath,
                          std::optional<host::FollowPlace> from, std::shared_ptr<LineQueue> queue,
                          std::shared_ptr<DoneSignal> done) {
  return Model::Cmd([client = std::move(client), logPath = std::move(logPath), from, queue = std::move(queue),
                     done = std::move(done)]() -> std::optional<Msg> {
    if (!client) return ErrorMsg{Error("no connection to stream from")};
    auto started = host::followLog(*client, logPath, from, queue, done);
    if (!started) return ErrorMsg{started.error()};
    return std::nullopt;
  });
}

Model::Cmd drainLines(std::shared_ptr<LineQueue> queue) {
  return Model::Cmd([queue = std::move(queue)]() -> std::optional<Msg> {
    std::vector<std::string> lines = queue->popBatch(kDrainBatch);
    if (lines.empty()) return std::nullopt;
    NewLinesMsg msg;
    msg.lines = std::move(lines);
    return msg;
  });
}

// One of these is always waiting, so lines are taken as they arrive instead
// of waiting for the next tick once a drain has found the queue empty.
Model::Cmd watchLines(std::shared_ptr<LineQueue> queue, std::shared_ptr<DoneSignal> done) {
  return Model::Cmd([queue = std::move(queue), done = std::move(done)]() -> std::optional<Msg> {
    std::vector<std::string> lines = queue->waitBatch(kDrainBatch, *done);
    if (lines.empty()) return std::nullopt;  // the dashboard is quitting
    NewLinesMsg msg;
    msg.lines = std::move(lines);
    msg.watched = true;
    return msg;
  });
}

Model::Cmd probeHost(std::shared_ptr<ssh::Client> client) {
  return Model::Cmd([client = std::move(client)]() -> std::optional<Msg> {
    SysStatsMsg msg;
    if (!client) {
      msg.err = Error("no connection to probe");
      return msg;
    }
    auto sample = host::sysStats(*client);
    if (!sample) {
      msg.err = sample.error();
      return msg;
    }
    msg.cpu = sample->cpu;
    msg.memUsed = sample->memUsed;
    msg.memTotal = sample->memTotal;
    return msg;
  });
}

Model::Cmd loadHistory(std::shared_ptr<ssh::Client> client, std::string logPath, LoadHistory load) {
  return Model::Cmd([client = std::move(client), logPath = std::move(logPath), load]() -> std::optional<Msg> {
    if (!client)
      return HistoryLoadedMsg{load.tab, nullptr, Error("no connection to load history from"), false};
    auto agg = host::loadAggregatedHistory(*client, logPath, load.days);
    if (!agg) return HistoryLoadedMsg{load.tab, nullptr, agg.error(), false};
    auto shared = std::make_shared<parser::AggregatedHistory>(std::move(*agg));
    shared->filterSince(load.cutoff);
    return HistoryLoadedMsg{load.tab, std::move(shared), std::nullopt, false};
  });
}

Model::Cmd tick() {
  return term::tick<Msg>(std::chrono::seconds(1), [](Clock::time_point at) { return TickMsg{at}; });
}

// Waits out the delay (a quit ends the wait at once), then brings the link
// back if it is down.
Model::Cmd reconnect(std::shared_ptr<ssh::Client> client, Reconnect request,
                     std::shared_ptr<DoneSignal> quit) {
  return Model::Cmd([client = std::move(client), request, quit = std::move(quit)]() -> std::optional<Msg> {
    if (waitFor(*quit, request.delay)) return std::nullopt;
    if (!client) return ReconnectedMsg{request.attempt, Error("no connection to bring back")};
    return ReconnectedMsg{request.attempt, std::nullopt};
  });
}

Model::Cmd learnInode(std::shared_ptr<ssh::Client> client, std::string logPath) {
  return Model::Cmd([client = std::move(client), logPath = std::move(logPath)]() -> std::optional<Msg> {
    if (!client) return InodeMsg{};
    ssh::CommandResult run = client->runCommand(host::logInodeCommand(logPath));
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
            return startStreaming(model.client, model.logPath, r.from, model.lines, model.quit);
          } else if constexpr (std::is_same_v<T, DrainLines>) {
            return drainLines(model.lines);
          } else if constexpr (std::is_same_v<T, WatchLines>) {
            return watchLines(model.lines, model.quit);
          } else if constexpr (std::is_same_v<T, ProbeHost>) {
            return probeHost(model.client);
          } else if constexpr (std::is_same_v<T, LoadHistory>) {
            return loadHistory(model.client, model.logPath, r);
          } else if constexpr (std::is_same_v<T, Tick>) {
            return tick();
          } else if constexpr (std::is_same_v<T, Reconnect>) {
            return reconnect(model.client, r, model.quit);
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
