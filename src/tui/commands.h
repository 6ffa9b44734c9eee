#pragma once

// Requests as work for the terminal loop. This is the one place that hands
// the connection, the line queue and the quit signal to commands: each
// command captures only the values it needs (never the model: a worker may
// outlive the loop) and answers with at most one message.

#include "tui/model.h"
#include "tui/requests.h"

namespace brenvik::tui {

// One command running a task for each request, in order:
//   StartStream  follows the log into model.lines; ErrorMsg when the stream
//                cannot start, else no message.
//   DrainLines   takes up to kDrainBatch queued lines without waiting
//                (NewLinesMsg); no message when the queue is empty.
//   WatchLines   waits until lines are queued (or model.quit is raised),
//                then takes up to kDrainBatch of them (NewLinesMsg, watched);
//                no message when the dashboard quits.
//   ProbeHost    samples the host's CPU and memory (SysStatsMsg); a failed
//                probe answers with zeros.
//   LoadHistory  runs the aggregation job for the tab's days and cuts the
//                result at the cutoff (HistoryLoadedMsg).
//   Tick         a one-shot timer of one second, started now (TickMsg).
//   Quit         raises model.quit (a no-op once raised) and quits the loop;
//                no task.
Model::Cmd commandsFor(const Requests& requests, const Model& model);

}  // namespace brenvik::tui
