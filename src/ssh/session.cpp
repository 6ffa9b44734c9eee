#include "ssh/session.h"

#include "ssh/error_text.h"
#include "ssh/remote_command.h"

// ssh_send_keepalive is declared with the server API, but is a plain global
// request that a client may send as well.
#include <libssh/server.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>

#include <algorithm>
#include <cerrno>

namespace brenvik::ssh {

Result<std::shared_ptr<Session>> Session::start(SSHSessionPtr session, const ConnectOptions& options,
                                                TransportError transportError) {
  UniqueFd wake(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
  if (!wake) return std::unexpected(errnoError("eventfd"));
  SSHEventPtr event(ssh_event_new());
  if (!event) return fail("cannot create the SSH event loop");
  ssh_set_blocking(session.get(), 0);
  if (ssh_event_add_session(event.get(), session.get()) != SSH_OK) {
    return fail("cannot add the SSH session to the event loop");
  }
  std::shared_ptr<Session> s(
      new Session(std::move(session), std::move(event), std::move(wake), options, std::move(transportError)));
  ssh_set_counters(s->session_.get(), nullptr, &s->rawCounter_);
  if (ssh_event_add_fd(s->event_.get(), s->wake_.get(), POLLIN, &Session::onWake, s.get()) != SSH_OK) {
    ssh_event_remove_session(s->event_.get(), s->session_.get());
    return fail("cannot add the wake-up descriptor to the SSH event loop");
  }
  s->thread_ = std::thread([raw = s.get()] {
    // Named for ps, top and perf (and the ingest benchmark's split by thread).
    pthread_setname_np(pthread_self(), "brenvik-io");
    raw->loop();
  });
  return s;
}

Session::Session(SSHSessionPtr session, SSHEventPtr event, UniqueFd wake, const ConnectOptions& options,
                 TransportError transportError)
    : session_(std::move(session)),
      event_(std::move(event)),
      wake_(std::move(wake)),
      options_(options),
      transportError_(std::move(transportError)),
      lastHeard_(Clock::now()) {}

Session::~Session() { close(); }

int Session::onWake(socket_t fd, int, void*) {
  // Only clears the counter: the loop looks at its queue after every poll.
  // This may run inside any libssh call that polls, so it must not run work.
  std::uint64_t count = 0;
  while (::read(fd, &count, sizeof count) > 0) {
  }
  return 0;
}

int Session::onTaskFd(socket_t, int, void*) {
  // The task steps after the poll; nothing to do inside libssh's poll.
  return 0;
}

bool Session::watchFd(socket_t fd, short events) {
  auto it = std::ranges::find(watched_, fd, &std::pair<socket_t, short>::first);
  if (it != watched_.end()) {
    if (it->second == events) return true;
    ssh_event_remove_fd(event_.get(), fd);
    watched_.erase(it);
  }
  if (events == 0) return true;
  if (ssh_event_add_fd(event_.get(), fd, events, &Session::onTaskFd, this) != SSH_OK) return false;
  watched_.emplace_back(fd, events);
  return true;
}

void Session::post(Work work) {
  {
    std::lock_guard lock(mu_);
    if (!closed_ && !stopping_) {
      queue_.push_back(std::move(work));
      posted_.store(true, std::memory_order_release);
      const std::uint64_t one = 1;
      [[maybe_unused]] ssize_t n = ::write(wake_.get(), &one, sizeof one);
      return;
    }
  }
  work(nullptr);
}

Error Session::closedError() const {
  std::lock_guard lock(mu_);
  return closed_ ? *closed_ : Error("connection closed");
}

std::optional<Error> Session::linkError() const {
  std::lock_guard lock(mu_);
  if (closed_) return closed_;
  if (stopping_) return Error("connection closed");
  return std::nullopt;
}

std::optional<Error> Session::keepAlive(Clock::time_point now) {
  if (options_.keepaliveInterval.count() <= 0) return std::nullopt;
  if (rawCounter_.in_packets != packetsSeen_) {
    packetsSeen_ = rawCounter_.in_packets;
    lastHeard_ = now;
    unanswered_ = 0;
  }
  if (now < lastHeard_ + options_.keepaliveInterval * (unanswered_ + 1)) return std::nullopt;
  // Lost once count intervals have passed in silence (45 s by default), so
  // the loss is on screen by then; the keepalives sent in that time went
  // unanswered.
  if (unanswered_ + 1 >= options_.keepaliveCountMax) {
    return Error("connection lost: no answer from the host for " +
                 durationText(options_.keepaliveInterval * options_.keepaliveCountMax));
  }
  // libssh keeps the state of one global request: a call while an earlier
  // reply is still unread only reads that reply, so a second call is what
  // sends (a reply still missing makes both calls send nothing, which is
  // fine: the host already has a keepalive to answer).
  const std::uint64_t sent = rawCounter_.out_packets;
  ssh_send_keepalive(session_.get());
  if (rawCounter_.out_packets == sent) ssh_send_keepalive(session_.get());
  ++unanswered_;
  // Reading the reply state may have taken packets in already.
  if (rawCounter_.in_packets != packetsSeen_) {
    packetsSeen_ = rawCounter_.in_packets;
    lastHeard_ = now;
    unanswered_ = 0;
  }
  return std::nullopt;
}

int Session::pollTimeoutMs(Clock::time_point now) const {
  std::optional<Clock::time_point> next;
  if (options_.keepaliveInterval.count() > 0)
    next = lastHeard_ + options_.keepaliveInterval * (unanswered_ + 1);
  for (const auto& [id, task] : tasks_) {
    if (std::optional<Clock::time_point> at = task->wakeAt(); at && (!next || *at < *next)) next = at;
  }
  if (!next) return -1;
  if (*next <= now) return 0;
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(*next - now).count();
  return static_cast<int>(std::min<std::int64_t>(ms, 60'000));
}

std::uint64_t Session::addTask(std::unique_ptr<ChannelTask> task) {
  const std::uint64_t id = ++nextTaskId_;
  tasks_.emplace_back(id, std::move(task));
  return id;
}

ChannelTask* Session::findTask(std::uint64_t id) {
  for (auto& [taskId, task] : tasks_) {
    if (taskId == id) return task.get();
  }
  return nullptr;
}

bool Session::connectionAlive() const { return sessionAlive(session_.get()); }

void Session::loop() {
  std::optional<Error> failure;
  std::uint64_t packetsAfterPoll = 0;
  for (;;) {
    std::vector<Work> work;
    bool stop = false;
    // Work posted after the flag is taken sets it again for the next round.
    if (posted_.exchange(false, std::memory_order_acq_rel)) {
      std::lock_guard lock(mu_);
      work.swap(queue_);
      stop = stopping_;
    }
    if (stop) break;
    for (Work& w : work) w(this);

    // One reading of the clock for the round (a busy stream makes many).
    const Clock::time_point now = Clock::now();
    for (size_t i = 0; i < tasks_.size();) {
      if (tasks_[i].second->step(session_.get(), now)) {
        ++i;
      } else {
        tasks_.erase(tasks_.begin() + static_cast<std::ptrdiff_t>(i));
      }
    }
    if (!connectionAlive()) {
      failure = Error("connection lost: " + plainSSHError(ssh_get_error(session_.get())));
      break;
    }
    if (std::optional<Error> lost = keepAlive(now)) {
      failure = std::move(lost);
      break;
    }

    // Packets that libssh took in during the calls above (posted work, task
    // steps, keepalive) ran their callbacks after the tasks concerned may
    // have stepped already: another round without waiting lets them react.
    const bool pending =
        rawCounter_.in_packets != packetsAfterPoll || posted_.load(std::memory_order_acquire);
    // Work posted during a libssh call above may have had its wake-up
    // swallowed already: do not block while anything is queued.
    const int timeout = pending ? 0 : pollTimeoutMs(now);
    const int polled = ssh_event_dopoll(event_.get(), timeout);
    packetsAfterPoll = rawCounter_.in_packets;
    if (polled == SSH_ERROR && !connectionAlive()) {
      failure = Error("connection lost: " + plainSSHError(ssh_get_error(session_.get())));
      break;
    }
  }
  if (failure && transportError_) {
    if (std::optional<Error> under = transportError_()) failure = std::move(under);
  }
  shutDown(failure ? *failure : Error("connection closed"));
}

void Session::shutDown(const Error& why) {
  std::vector<Work> work;
  {
    std::lock_guard lock(mu_);
    closed_ = why;
    work.swap(queue_);
  }
  for (auto& [id, task] : tasks_) task->abort(why);
  tasks_.clear();  // frees the channels while the session still exists
  for (const auto& [fd, events] : watched_) ssh_event_remove_fd(event_.get(), fd);
  watched_.clear();
  for (Work& w : work) w(nullptr);
  ssh_event_remove_fd(event_.get(), wake_.get());
  ssh_event_remove_session(event_.get(), session_.get());
  event_.reset();
  session_.reset();
}

void Session::close() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
    posted_.store(true, std::memory_order_release);
    const std::uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(wake_.get(), &one, sizeof one);
  }
  // Work run on the I/O thread never owns the Session, so this is never the
  // I/O thread itself.
  if (thread_.joinable()) thread_.join();
}

}  // namespace brenvik::ssh
