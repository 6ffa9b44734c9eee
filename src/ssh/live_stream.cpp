#include "ssh/live_stream.h"

#include <utility>

#include "ssh/client.h"
#include "ssh/error_text.h"
#include "ssh/session.h"

namespace brenvik::ssh {

namespace {
// How long cut lines may wait for more to fill their batch: each batch
// handed on wakes the dashboard's drain, and a few milliseconds of a busy
// stream fill a batch.
constexpr std::chrono::milliseconds kBatchWait{5};
constexpr size_t kReadChunk = 64 * 1024;
}  // namespace

StreamChannel::StreamChannel(std::string command, std::shared_ptr<LineQueue> queue,
                             std::shared_ptr<DoneSignal> done, std::shared_ptr<StreamStatus> status,
                             std::promise<Status> started)
    : CommandChannel(std::move(command)),
      queue_(std::move(queue)),
      done_(std::move(done)),
      status_(std::move(status)),
      started_(std::move(started)) {}

StreamChannel::~StreamChannel() {
  if (!startReported_) {
    startReported_ = true;
    end(StreamEnd{StreamEndReason::kFailed, Error("connection closed"), {}, {}});
    started_.set_value(fail("connection closed"));
  }
  end(StreamEnd{StreamEndReason::kClosed, Error("connection closed"), {}, {}});
}

void StreamChannel::end(StreamEnd why) {
  if (ended_) return;
  ended_ = true;
  status_->finish(std::move(why));
  queue_->close();
}

StreamEnd StreamChannel::endOfCommand() const {
  if (exitStatus() || exitSignal()) {
    return StreamEnd{StreamEndReason::kExited, exitError().value_or(Error("Process exited with status 0")),
                     exitStatus(), exitSignal()};
  }
  return StreamEnd{StreamEndReason::kClosed, Error("the host closed the stream"), {}, {}};
}

bool StreamChannel::step(ssh_session session, Clock::time_point now) {
  if (ending()) return stepEnding(session);
  if (!startReported_) {
    if (std::optional<Error> err = advance(session)) {
      startReported_ = true;
      end(StreamEnd{StreamEndReason::kFailed, *err, {}, {}});
      started_.set_value(std::unexpected(std::move(*err)));
      return false;
    }
    if (phase() != Phase::kRunning) return true;
    startReported_ = true;
    started_.set_value({});
  }
  // Lines that have not filled a batch go on once they have waited
  // kBatchWait: a busy stream sends full batches, a quiet one each line
  // within a few milliseconds.
  if (!ended_ && !paused_ && !pending_.empty() && now >= pendingSince_ + kBatchWait) deliver(true);
  if (!ended_ && remoteClosed() && !paused_ && !outputDone_) finishOutput();
  // sshd may send the output's EOF before the exit status; its close comes
  // after both.
  if (!ended_ && outputDone_ && allDelivered() && remoteClosed()) end(endOfCommand());
  if (!ended_) return true;
  // Ending our side ends the remote command's process tree too.
  endCommand();
  return stepEnding(session);
}

void StreamChannel::abort(const Error& why) {
  if (!startReported_) {
    startReported_ = true;
    end(StreamEnd{StreamEndReason::kFailed, why, {}, {}});
    started_.set_value(std::unexpected(why));
    return;
  }
  end(StreamEnd{StreamEndReason::kLinkLost, why, {}, {}});
}

size_t StreamChannel::onOutput(const char* data, size_t len) {
  if (ended_) return len;
  if (paused_ || reading_) return 0;  // held by libssh until resume() reads it
  // Lines are cut from libssh's bytes straight into the batch; what a pause
  // (or the end) leaves of them, and a line's beginning, wait in the batcher.
  std::string_view bytes(data, len);
  deliver(false, bytes);
  if (!bytes.empty()) batcher_.feed(bytes);
  return len;
}

void StreamChannel::onErrorOutput(const char* data, size_t len) {
  if (!ended_) status_->addStderr(std::string_view(data, len));
}

void StreamChannel::onEOF() {
  // While paused libssh may still hold output that comes before the end
  // (and while resume() reads, that read is under way).
  if (!paused_ && !reading_) finishOutput();
}

void StreamChannel::finishOutput() {
  if (outputDone_) return;
  outputDone_ = true;
  batcher_.finish();
  deliver(true);
}

std::optional<StreamChannel::Clock::time_point> StreamChannel::wakeAt() const {
  if (ended_ || paused_ || pending_.empty()) return std::nullopt;
  return pendingSince_ + kBatchWait;
}

bool StreamChannel::fill(std::string_view& bytes) {
  // With nothing buffered the cut finds no line (only skipped ones to
  // count): no storage is taken for it.
  if (!haveStorage_ && (batcher_.buffered() > 0 || !bytes.empty())) {
    std::optional<LineBatch> spare = queue_->spareBatch();
    if (!spare) return false;
    pending_ = std::move(*spare);
    haveStorage_ = true;
  }
  const bool wasEmpty = pending_.empty();
  LineBatcher::Cut cut = batcher_.cut(std::move(pending_), bytes);
  if (cut.skippedLines > 0) status_->addSkipped(cut.skippedLines, cut.skippedBytesBefore);
  pending_ = std::move(cut.lines);
  pendingFull_ = cut.full;
  pendingBytes_ += cut.bytes;
  if (wasEmpty && !pending_.empty()) pendingSince_ = Clock::now();
  return true;
}

void StreamChannel::deliver(bool flush, std::string_view& bytes) {
  while (!ended_ && !paused_) {
    if (!fill(bytes)) {
      paused_ = true;  // every storage is out: resumed when one comes back
      return;
    }
    if (pending_.empty()) return;
    // A batch that is not full waits for more lines (see step).
    if (!flush && !pendingFull_) return;
    if (done_->raised()) {
      stop();
      return;
    }
    const size_t lines = pending_.size();
    if (!queue_->tryPush(pending_)) {
      paused_ = true;
      return;
    }
    haveStorage_ = false;
    status_->addLines(lines, std::exchange(pendingBytes_, 0));
  }
}

void StreamChannel::resume() {
  if (ended_ || !paused_) return;
  paused_ = false;
  deliver(true);
  while (!ended_ && !paused_ && !outputDone_ && phase() == Phase::kRunning) {
    // All that libssh holds, in one read. Each read opens the channel's
    // window to libssh's full size again, however much it still holds: read
    // piecemeal, with a pause after a few pieces, what it holds grew by up to
    // a window at each resume. Read whole, it holds at most what the last
    // window let in, and the batcher what the last read brought. The bytes
    // go straight into the batcher's buffer.
    const int held = ssh_channel_poll(channel(), 0);
    const size_t want = held > 0 ? static_cast<size_t>(held) : kReadChunk;
    // While it reads, libssh may take in packets and offer their bytes to
    // onOutput, which leaves them with libssh (they come after the held
    // ones, and this read or the next takes them in order).
    reading_ = true;
    const int n = batcher_.feedFrom(want, [this](char* to, size_t max) {
      return ssh_channel_read_nonblocking(channel(), to, static_cast<uint32_t>(max), 0);
    });
    reading_ = false;
    if (n > 0) {
      deliver(false);
    } else if (n == 0 && !remoteEOF()) {
      break;  // all held bytes are through; new ones come by callback
    } else if (n == 0 || n == SSH_EOF || remoteEOF()) {
      finishOutput();
    } else if (!sessionAlive(ssh_channel_get_session(channel()))) {
      break;  // the connection's loss: abort brings its reason
    } else {
      end(StreamEnd{StreamEndReason::kClosed,
                    Error("reading the stream failed: " +
                          plainSSHError(ssh_get_error(ssh_channel_get_session(channel())))),
                    {},
                    {}});
    }
  }
}

Status streamCommandLines(Session& session, std::string command, std::shared_ptr<LineQueue> queue,
                          std::shared_ptr<DoneSignal> done, std::shared_ptr<StreamStatus> status) {
  std::promise<Status> started;
  std::future<Status> result = started.get_future();
  queue->reopen();
  session.post([command = std::move(command), queue, done, status, started = std::move(started),
                owner = &session](Session* s) mutable {
    if (s == nullptr) {
      Error why = owner->closedError();  // the caller holds the session until it started
      status->finish(StreamEnd{StreamEndReason::kFailed, why, {}, {}});
      queue->close();
      started.set_value(std::unexpected(std::move(why)));
      return;
    }
    auto task = std::make_unique<StreamChannel>(std::move(command), queue, done, status, std::move(started));
    StreamChannel* stream = task.get();
    const std::uint64_t id = s->addTask(std::move(task));
    std::weak_ptr<Session> weak = s->weak_from_this();
    auto onStream = [weak, id](void (StreamChannel::*action)()) {
      if (std::shared_ptr<Session> live = weak.lock()) {
        live->post([id, action](Session* io) {
          if (io == nullptr) return;
          if (ChannelTask* task = io->findTask(id)) (static_cast<StreamChannel*>(task)->*action)();
        });
      }
    };
    queue->setOnRoom([onStream] { onStream(&StreamChannel::resume); });
    queue->setOnStorage([onStream] { onStream(&StreamChannel::resume); });
    stream->keep(done->subscribe([onStream] { onStream(&StreamChannel::stop); }));
  });
  return result.get();
}

Status Client::streamLines(std::string command, std::shared_ptr<LineQueue> queue,
                           std::shared_ptr<DoneSignal> done, std::shared_ptr<StreamStatus> status) {
  if (!queue || !done) return fail("stream needs a line queue and a done signal");
  if (!status) status = std::make_shared<StreamStatus>();
  std::shared_ptr<Session> s = session();
  if (!s) return fail("not connected");
  return streamCommandLines(*s, std::move(command), std::move(queue), std::move(done), std::move(status));
}

}  // namespace brenvik::ssh
