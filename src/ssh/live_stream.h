#pragma once

#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/done_signal.h"
#include "core/line_queue.h"
#include "ssh/command_channel.h"
#include "ssh/line_batcher.h"
#include "ssh/stream_status.h"

namespace brenvik::ssh {

// Runs command on its own channel and puts every line of its output into the
// queue until the output ends or done is raised. Returns once the command
// runs (or the error that kept it from starting). While the queue is full, or
// every storage of its pool is out, the channel is left unread, so its window
// closes and the remote writer blocks: no line is dropped, and other channels
// keep flowing. Lines over 1 MiB are
// skipped and counted; standard error and the end go to status; at the end
// the queue is closed.
Status streamCommandLines(Session& session, std::string command, std::shared_ptr<LineQueue> queue,
                          std::shared_ptr<DoneSignal> done, std::shared_ptr<StreamStatus> status);

// The channel behind streamCommandLines (on the I/O thread).
class StreamChannel final : public CommandChannel {
 public:
  using Clock = std::chrono::steady_clock;

  StreamChannel(std::string command, std::shared_ptr<LineQueue> queue, std::shared_ptr<DoneSignal> done,
                std::shared_ptr<StreamStatus> status, std::promise<Status> started);
  ~StreamChannel() override;

  bool step(ssh_session session, Clock::time_point now) override;
  // While cut lines wait for their batch to fill: when they go on anyway.
  std::optional<Clock::time_point> wakeAt() const override;
  void abort(const Error& why) override;

  // The queue has room again, or a storage came back: hand on held lines,
  // then read what libssh kept back while paused (that read also re-opens
  // the channel's window).
  void resume();
  // The done signal was raised: stop delivering and end the remote command.
  void stop() { end(StreamEnd{StreamEndReason::kStopped, Error("stream stopped"), {}, {}}); }
  // Keeps the stream's callback on the done signal for as long as the
  // stream lives.
  void keep(DoneSignal::Subscription onDone) { onDone_ = std::move(onDone); }

 private:
  size_t onOutput(const char* data, size_t len) override;
  void onErrorOutput(const char* data, size_t len) override;
  void onEOF() override;
  void finishOutput();
  // Hands on the lines cut so far: full batches, and with flush the last
  // one that is not full.
  void deliver(bool flush) {
    std::string_view none;
    deliver(flush, none);
  }
  // The same with bytes, the stream's next ones, cut after what the batcher
  // holds; bytes keeps what a pause or the end left of them.
  void deliver(bool flush, std::string_view& bytes);
  // Cuts what the batcher holds, then bytes, into the pending batch; false
  // when that needs a storage and none is free.
  bool fill(std::string_view& bytes);
  bool allDelivered() const { return pending_.empty() && batcher_.buffered() == 0; }
  // The stream is over: the status learns why, the queue is closed, and
  // nothing more is delivered. Only the first call counts.
  void end(StreamEnd why);
  StreamEnd endOfCommand() const;

  std::shared_ptr<LineQueue> queue_;
  std::shared_ptr<DoneSignal> done_;
  std::shared_ptr<StreamStatus> status_;
  std::promise<Status> started_;
  bool startReported_ = false;

  LineBatcher batcher_;             // lines up to LineSplitter::kMaxLine, longer ones skipped
  LineBatch pending_;               // lines cut but not yet queued
  bool haveStorage_ = false;        // pending_ is on storage from the queue
  bool pendingFull_ = false;        // pending_ takes no more lines
  Clock::time_point pendingSince_;  // when pending_ got its first line
  std::uint64_t pendingBytes_ = 0;  // the stream bytes they stand for, skipped lines among them included
  bool paused_ = false;             // the queue was full or no storage free: libssh keeps the bytes
  bool reading_ = false;            // resume() reads what libssh holds into the batcher
  bool outputDone_ = false;         // end of output seen and handed to the splitter
  bool ended_ = false;              // nothing more is delivered
  // Last member: ends (waiting for a run under way) before the rest goes.
  DoneSignal::Subscription onDone_;
};

}  // namespace brenvik::ssh
