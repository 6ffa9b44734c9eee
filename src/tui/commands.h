#pragma once

// The dashboard's background commands. Each captures only the values it
// needs (never the model: a worker may outlive the loop) and answers with
// at most one message.

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "core/done_signal.h"
#include "core/line_queue.h"
#include "ssh/client.h"
#include "tui/model.h"

namespace brenvik::tui {

// Starts following the log; ErrorMsg when the stream cannot start, else no message.
Model::Cmd startStreaming(std::shared_ptr<ssh::Client> client, std::string logPath,
                          std::shared_ptr<LineQueue> queue, std::shared_ptr<DoneSignal> done);

// Takes up to kDrainBatch queued lines without waiting; no message when the
// queue is empty.
Model::Cmd drainLines(std::shared_ptr<LineQueue> queue);

// Waits until lines are queued (or done is raised), then takes up to
// kDrainBatch of them. One of these is always waiting, so lines are taken as
// they arrive instead of waiting for the next tick once a drain has found
// the queue empty.
Model::Cmd watchLines(std::shared_ptr<LineQueue> queue, std::shared_ptr<DoneSignal> done);

// Samples the host's CPU and memory; a failed probe answers with zeros.
Model::Cmd fetchSysStats(std::shared_ptr<ssh::Client> client);

// What the history command of a tab asks the host for, worked out when the
// command is made: entries at or after cutoff (Unix seconds), from the logs
// of the last `days` days.
struct HistoryRequest {
  std::int64_t cutoff = 0;
  int days = 0;
};
HistoryRequest historyRequestFor(Tab tab, Clock::time_point now);

// Runs the aggregation job for a history tab and cuts the result to the
// tab's period; answers with HistoryLoadedMsg.
Model::Cmd loadHistory(std::shared_ptr<ssh::Client> client, std::string logPath, Tab tab,
                       Clock::time_point now);

// A one-shot timer of one second answering with TickMsg.
Model::Cmd tick();

}  // namespace brenvik::tui
