#include "ssh/live_stream.h"

#include "ssh/client.h"
#include "ssh/session.h"

namespace brenvik::ssh {

namespace {
constexpr size_t kBatchLines = 512;
constexpr size_t kReadChunk = 64 * 1024;
}  // namespace

StreamChannel::StreamChannel(std::string command, std::shared_ptr<LineQueue> queue,
                             std::shared_ptr<DoneSignal> done, std::promise<Status> started)
    : CommandChannel(std::move(command)),
      queue_(std::move(queue)),
      done_(std::move(done)),
      started_(std::move(started)) {}

StreamChannel::~StreamChannel() {
  if (!startReported_) started_.set_value(fail("connection closed"));
}

bool StreamChannel::step(ssh_session session) {
  if (!startReported_) {
    if (std::optional<Error> err = advance(session)) {
      startReported_ = true;
      started_.set_value(std::unexpected(std::move(*err)));
      return false;
    }
    if (phase() != Phase::kRunning) return true;
    startReported_ = true;
    started_.set_value({});
  }
  if (!ended_ && remoteClosed() && !paused_ && !outputDone_) finishOutput();
  if (!ended_ && outputDone_ && allDelivered()) ended_ = true;
  if (!ended_) return true;
  // Ends the remote tail too: TERM first, as closing alone leaves it running
  // until its next write.
  closeChannel(true);
  return false;
}

void StreamChannel::abort(const Error& why) {
  if (!startReported_) {
    startReported_ = true;
    started_.set_value(std::unexpected(why));
  }
  ended_ = true;
}

size_t StreamChannel::onOutput(const char* data, size_t len) {
  if (ended_) return len;
  if (paused_) return 0;  // held by libssh until resume()
  splitter_.feed(std::string_view(data, len));
  deliver();
  return len;
}

void StreamChannel::onEOF() {
  // While paused libssh may still hold output that comes before the end.
  if (!paused_) finishOutput();
}

void StreamChannel::finishOutput() {
  if (outputDone_) return;
  outputDone_ = true;
  splitter_.finish();
  deliver();
}

void StreamChannel::deliver() {
  while (!ended_ && !paused_) {
    if (next_ == batch_.size()) {
      batch_.clear();
      next_ = 0;
      while (batch_.size() < kBatchLines) {
        std::optional<std::string> line = splitter_.next();
        if (!line) break;
        batch_.push_back(std::move(*line));
      }
      if (batch_.empty()) {
        if (splitter_.tooLong()) ended_ = true;  // a line past 1 MiB ends the stream
        return;
      }
    }
    if (done_->raised()) {
      ended_ = true;
      return;
    }
    next_ += queue_->tryPushSome(batch_, next_);
    if (next_ < batch_.size()) paused_ = true;
  }
}

void StreamChannel::resume() {
  if (ended_ || !paused_) return;
  paused_ = false;
  deliver();
  if (readBuf_.empty()) readBuf_.resize(kReadChunk);
  while (!ended_ && !paused_ && !outputDone_ && phase() == Phase::kRunning) {
    const int n =
        ssh_channel_read_nonblocking(channel(), readBuf_.data(), static_cast<uint32_t>(readBuf_.size()), 0);
    if (n > 0) {
      splitter_.feed(std::string_view(readBuf_.data(), static_cast<size_t>(n)));
      deliver();
    } else if (n == 0 && !remoteEOF()) {
      break;  // all held bytes are through; new ones come by callback
    } else if (n == 0 || n == SSH_EOF || remoteEOF()) {
      finishOutput();
    } else {
      ended_ = true;  // a failed read ends the stream
    }
  }
}

Status streamCommandLines(Session& session, std::string command, std::shared_ptr<LineQueue> queue,
                          std::shared_ptr<DoneSignal> done) {
  std::promise<Status> started;
  std::future<Status> result = started.get_future();
  session.post([command = std::move(command), queue, done, started = std::move(started)](Session* s) mutable {
    if (s == nullptr) {
      started.set_value(std::unexpected(Error("connection closed")));
      return;
    }
    const std::uint64_t id =
        s->addTask(std::make_unique<StreamChannel>(std::move(command), queue, done, std::move(started)));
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
    done->onRaise([onStream] { onStream(&StreamChannel::stop); });
  });
  return result.get();
}

Status Client::streamLines(std::string command, std::shared_ptr<LineQueue> queue,
                           std::shared_ptr<DoneSignal> done) {
  if (!queue || !done) return fail("stream needs a line queue and a done signal");
  if (!session_) return fail("not connected");
  return streamCommandLines(*session_, std::move(command), std::move(queue), std::move(done));
}

}  // namespace brenvik::ssh
