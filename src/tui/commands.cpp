#include "tui/commands.h"

#include <optional>
#include <utility>
#include <vector>

#include "host/aggregation_job.h"
#include "host/follow_log.h"
#include "host/sys_stats.h"
#include "term/cmd.h"

namespace brenvik::tui {

using Msg = Model::Msg;

Model::Cmd startStreaming(std::shared_ptr<ssh::Client> client, std::string logPath,
                          std::shared_ptr<LineQueue> queue, std::shared_ptr<DoneSignal> done) {
  return Model::Cmd([client = std::move(client), logPath = std::move(logPath), queue = std::move(queue),
                     done = std::move(done)]() -> std::optional<Msg> {
    if (!client) return ErrorMsg{Error("no connection to stream from")};
    auto started = host::followLog(*client, logPath, queue, done);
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

Model::Cmd watchLines(std::shared_ptr<LineQueue> queue, std::shared_ptr<DoneSignal> done) {
  return Model::Cmd([queue = std::move(queue), done = std::move(done)]() -> std::optional<Msg> {
    std::vector<std::string> lines = queue->waitBatch(kDrainBatch, *done);
    if (lines.empty()) return std::nullopt;  // the dashboard is quitting
    return NewLinesMsg{std::move(lines), true};
  });
}

Model::Cmd fetchSysStats(std::shared_ptr<ssh::Client> client) {
  return Model::Cmd([client = std::move(client)]() -> std::optional<Msg> {
    if (!client) return SysStatsMsg{};
    auto sample = host::sysStats(*client);
    if (!sample) return SysStatsMsg{};
    return SysStatsMsg{sample->cpu, sample->memUsed, sample->memTotal};
  });
}

HistoryRequest historyRequestFor(Tab tab, Clock::time_point now) {
  const std::chrono::hours window = tabWindow(tab);
  const auto cutoff = std::chrono::floor<std::chrono::seconds>(now - window);
  return {cutoff.time_since_epoch().count(), static_cast<int>(window.count() / 24) + 1};
}

Model::Cmd loadHistory(std::shared_ptr<ssh::Client> client, std::string logPath, Tab tab,
                       Clock::time_point now) {
  const HistoryRequest req = historyRequestFor(tab, now);
  return Model::Cmd(
      [client = std::move(client), logPath = std::move(logPath), tab, req]() -> std::optional<Msg> {
        if (!client) return HistoryLoadedMsg{tab, nullptr, Error("no connection to load history from")};
        auto agg = host::loadAggregatedHistory(*client, logPath, req.days);
        if (!agg) return HistoryLoadedMsg{tab, nullptr, agg.error()};
        auto shared = std::make_shared<parser::AggregatedHistory>(std::move(*agg));
        shared->filterSince(req.cutoff);
        return HistoryLoadedMsg{tab, std::move(shared), std::nullopt};
      });
}

Model::Cmd tick() {
  return term::tick<Msg>(std::chrono::seconds(1), [](Clock::time_point at) { return TickMsg{at}; });
}

}  // namespace brenvik::tui
