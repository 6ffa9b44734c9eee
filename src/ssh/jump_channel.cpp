#include "ssh/jump_channel.h"

#include <libssh/callbacks.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <future>

#include <fmt/format.h>

#include "ssh/ssh_handles.h"

namespace brenvik::ssh {

namespace {

// Bytes held on either side before the pump stops taking more from it.
constexpr size_t kBufferLimit = 1 << 20;
constexpr size_t kChunk = 32 * 1024;

// The channel and the pump, on the jump host's I/O thread.
class JumpChannel : public ChannelTask {
 public:
  JumpChannel(Session& session, std::string host, std::uint16_t port, UniqueFd fd,
              std::promise<Status> opened)
      : session_(session),
        host_(std::move(host)),
        port_(port),
        fd_(std::move(fd)),
        opened_(std::move(opened)) {
    callbacks_.userdata = this;
    callbacks_.channel_data_function = &JumpChannel::onData;
    callbacks_.channel_eof_function = &JumpChannel::onEOF;
    callbacks_.channel_close_function = &JumpChannel::onClose;
    ssh_callbacks_init(&callbacks_);
  }

  ~JumpChannel() override {
    if (fd_) session_.watchFd(fd_.get(), 0);
    if (channel_ && open_) ssh_remove_channel_callbacks(channel_.get(), &callbacks_);
  }

  bool step(ssh_session session, std::chrono::steady_clock::time_point) override {
    if (!open_) return stepOpening(session);
    return pump();
  }

  void abort(const Error& why) override {
    if (!open_) answer(std::unexpected(why));
    if (fd_) session_.watchFd(fd_.get(), 0);
    fd_.reset();  // the session over the pair sees its link drop
  }

 private:
  bool stepOpening(ssh_session session) {
    if (!channel_) {
      channel_.reset(ssh_channel_new(session));
      if (!channel_) {
        answer(fail("cannot create a channel"));
        return false;
      }
      ssh_set_channel_callbacks(channel_.get(), &callbacks_);
    }
    const int rc = ssh_channel_open_forward(channel_.get(), host_.c_str(), port_, "127.0.0.1", 0);
    if (rc == SSH_AGAIN) return true;
    if (rc != SSH_OK) {
      // A refused channel is never closed: sshd would drop the connection.
      const char* why = ssh_get_error(session);
      answer(fail(fmt::format("cannot reach {}:{} from there: {}", host_, port_,
                              why != nullptr && *why != '\0' ? why : "refused")));
      return false;
    }
    open_ = true;
    answer({});
    return pump();
  }

  void answer(Status status) {
    if (answered_) return;
    answered_ = true;
    opened_.set_value(std::move(status));
  }

  // Moves what it can both ways; false once the pump is over.
  bool pump() {
    ssh_channel ch = channel_.get();
    // Socket to channel.
    char buf[kChunk];
    while (fd_ && !socketEnded_ && toChannel_.size() < kBufferLimit) {
      const ssize_t n = ::recv(fd_.get(), buf, sizeof buf, MSG_DONTWAIT);
      if (n > 0) {
        toChannel_.append(buf, static_cast<size_t>(n));
      } else if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
        socketEnded_ = true;
      } else if (errno != EINTR) {
        break;
      }
    }
    while (!toChannel_.empty() && !channelClosed_) {
      const std::uint32_t window = ssh_channel_window_size(ch);
      if (window == 0) break;
      const size_t len = std::min<size_t>({toChannel_.size(), window, kChunk});
      const int n = ssh_channel_write(ch, toChannel_.data(), static_cast<std::uint32_t>(len));
      if (n == SSH_ERROR) return finish();
      if (n <= 0) break;
      toChannel_.erase(0, static_cast<size_t>(n));
    }
    // The next session hung up: nothing more will be asked over this channel.
    if (socketEnded_ && toChannel_.empty()) return finish();

    // Channel to socket (what the data callback took, then what it held back).
    for (;;) {
      while (fd_ && !toSocket_.empty()) {
        const ssize_t n = ::send(fd_.get(), toSocket_.data(), toSocket_.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n > 0) {
          toSocket_.erase(0, static_cast<size_t>(n));
        } else if (n < 0 && errno == EINTR) {
          continue;
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
          break;
        } else {
          return finish();
        }
      }
      if (!held_ || toSocket_.size() >= kBufferLimit || channelClosed_) break;
      const int n = ssh_channel_read_nonblocking(ch, buf, sizeof buf, 0);
      if (n <= 0) {
        held_ = false;
        break;
      }
      toSocket_.append(buf, static_cast<size_t>(n));
    }
    if ((channelEOF_ || channelClosed_) && toSocket_.empty() && fd_ && !shutDown_) {
      ::shutdown(fd_.get(), SHUT_WR);
      shutDown_ = true;
    }
    if (channelClosed_ && toSocket_.empty()) return finish();

    short events = 0;
    if (!socketEnded_ && toChannel_.size() < kBufferLimit) events |= POLLIN;
    if (!toSocket_.empty()) events |= POLLOUT;
    if (fd_) session_.watchFd(fd_.get(), events);
    return true;
  }

  bool finish() {
    // A write that failed because this connection died: the pair stays open
    // until abort, which the loop calls once it has recorded why. Closed
    // before that, the session over the pair could end first, find no
    // reason under it and blame its own host instead of this one.
    if (!sessionAlive(session_.raw())) return true;
    if (channel_ && open_) {
      ssh_remove_channel_callbacks(channel_.get(), &callbacks_);
      ssh_channel_close(channel_.get());
      open_ = false;
    }
    if (fd_) session_.watchFd(fd_.get(), 0);
    fd_.reset();
    return false;
  }

  static int onData(ssh_session, ssh_channel, void* data, uint32_t len, int isStderr, void* self) {
    auto* me = static_cast<JumpChannel*>(self);
    if (isStderr != 0) return static_cast<int>(len);
    if (me->toSocket_.size() >= kBufferLimit) {
      me->held_ = true;  // libssh keeps the bytes; the pump reads them later
      return 0;
    }
    me->toSocket_.append(static_cast<const char*>(data), len);
    return static_cast<int>(len);
  }
  static void onEOF(ssh_session, ssh_channel, void* self) {
    static_cast<JumpChannel*>(self)->channelEOF_ = true;
  }
  static void onClose(ssh_session, ssh_channel, void* self) {
    static_cast<JumpChannel*>(self)->channelClosed_ = true;
  }

  Session& session_;
  std::string host_;
  std::uint16_t port_;
  UniqueFd fd_;
  std::promise<Status> opened_;
  bool answered_ = false;
  SSHChannelPtr channel_;
  ssh_channel_callbacks_struct callbacks_{};
  bool open_ = false;
  std::string toChannel_;
  std::string toSocket_;
  bool held_ = false;
  bool socketEnded_ = false;
  bool channelEOF_ = false;
  bool channelClosed_ = false;
  bool shutDown_ = false;
};

}  // namespace

Result<UniqueFd> openJumpChannel(Session& jumpHost, const std::string& host, std::uint16_t port,
                                 std::chrono::milliseconds timeout) {
  int pair[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
    return std::unexpected(errnoError("socketpair"));
  }
  UniqueFd ours(pair[0]);
  UniqueFd theirs(pair[1]);
  std::promise<Status> opened;
  std::future<Status> done = opened.get_future();
  auto task = std::make_shared<std::unique_ptr<JumpChannel>>(
      std::make_unique<JumpChannel>(jumpHost, host, port, std::move(ours), std::move(opened)));
  jumpHost.post([task](Session* s) {
    if (s == nullptr) {
      (*task)->abort(Error("connection closed"));
      return;
    }
    s->addTask(std::move(*task));
  });
  if (done.wait_for(timeout) != std::future_status::ready) {
    return fail(fmt::format("no answer about a channel to {}:{} for {} s", host, port,
                            std::chrono::duration_cast<std::chrono::seconds>(timeout).count()));
  }
  if (Status st = done.get(); !st) return std::unexpected(st.error());
  return theirs;
}

}  // namespace brenvik::ssh
