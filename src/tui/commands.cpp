#include "tui/commands.h"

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

Model::Cmd startStreaming(std::shared_ptr<ssh::Client> client, std::string logPath,
                          std::shared_ptr<LineQueue> queue, std::shared_ptr<DoneSignal> done) {
  return Model::Cmd([client = std::move(client), logPath = std::move(logPath), queue = std::move(queue),
                     done = std::move(done)]() -> std::optional<Msg> {
    if (!client) return ErrorMsg{Error("no connection to stream from")};
    auto started = host::followLog(*client, logPath, std::nullopt, queue, done);
    if (!started) return ErrorMsg{started.error()};
    return std::nullopt;
  });
}

Model::Cmd drainLines(std::shared_ptr<LineQueue> queue) {
  return Model::Cmd([queue = std::move(queue)]() -> std::optional<Msg> {
    std::vector<std::string> lines = queue->popBatch(kDrainBatch);
    if (lines.empty()) return std::nullopt;
    return NewLinesMsg{std::move(lines)};
  });
}

// One of these is always waiting, so lines are taken as they arrive instead
// of waiting for the next tick once a drain has found the queue empty.
Model::Cmd watchLines(std::shared_ptr<LineQueue> queue, std::shared_ptr<DoneSignal> done) {
  return Model::Cmd([queue = std::move(queue), done = std::move(done)]() -> std::optional<Msg> {
    std::vector<std::string> lines = queue->waitBatch(kDrainBatch, *done);
    if (lines.empty()) return std::nullopt;  // the dashboard is quitting
    return NewLinesMsg{std::move(lines), true};
  });
}

Model::Cmd probeHost(std::shared_ptr<ssh::Client> client) {
  return Model::Cmd([client = std::move(client)]() -> std::optional<Msg> {
    if (!client) return SysStatsMsg{};
    auto sample = host::sysStats(*client);
    if (!sample) return SysStatsMsg{};
    return SysStatsMsg{sample->cpu, sample->memUsed, sample->memTotal};
  });
}

Model::Cmd loadHistory(std::shared_ptr<ssh::Client> client, std::string logPath, LoadHistory load) {
  return Model::Cmd([client = std::move(client), logPath = std::move(logPath), load]() -> std::optional<Msg> {
    if (!client) return HistoryLoadedMsg{load.tab, nullptr, Error("no connection to load history from")};
    auto agg = host::loadAggregatedHistory(*client, logPath, load.days);
    if (!agg) return HistoryLoadedMsg{load.tab, nullptr, agg.error()};
    auto shared = std::make_shared<parser::AggregatedHistory>(std::move(*agg));
    shared->filterSince(load.cutoff);
    return HistoryLoadedMsg{load.tab, std::move(shared), std::nullopt};
  });
}

Model::Cmd tick() {
  return term::tick<Msg>(std::chrono::seconds(1), [](Clock::time_point at) { return TickMsg{at}; });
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
            return startStreaming(model.client, model.logPath, model.lines, model.quit);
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
