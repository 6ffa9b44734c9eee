#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "core/error.h"
#include "ssh/client.h"
#include "ssh/ssh_handles.h"

namespace brenvik::ssh {

// Work on one channel that lives on the session's I/O thread: a remote
// command being run, or the log stream.
class ChannelTask {
 public:
  virtual ~ChannelTask() = default;
  // Moves the task on after the loop handled traffic (or at once when it was
  // added); returns false when the task is over and can be dropped. now is
  // the round's one reading of the clock.
  virtual bool step(ssh_session session, std::chrono::steady_clock::time_point now) = 0;
  // The connection is gone: hand the reason to whoever waits.
  virtual void abort(const Error& why) = 0;
  // When the task wants a step although no traffic came (a deadline).
  virtual std::optional<std::chrono::steady_clock::time_point> wakeAt() const { return std::nullopt; }
};

// The authenticated connection and the one thread that owns it. libssh may
// use a session from one thread only: every other thread hands its work to
// post(), which runs it on the I/O thread between polls.
class Session : public std::enable_shared_from_this<Session> {
 public:
  // What posted work receives: the session to work on, or nullptr when the
  // connection ended before the work could run (closedError() says why).
  using Work = std::move_only_function<void(Session*)>;

  // Why the transport under the connection failed (a jump host's link), or
  // nothing; asked when the connection ends, and its answer is then the
  // reason every task and linkError() get.
  using TransportError = std::function<std::optional<Error>()>;

  // Takes over an authenticated session and starts the I/O thread, which
  // also sends the keepalives of options.
  static Result<std::shared_ptr<Session>> start(SSHSessionPtr session, const ConnectOptions& options = {},
                                                TransportError transportError = nullptr);

  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;
  ~Session();

  // Queues work for the I/O thread; when the connection has ended it runs the
  // work at once with nullptr instead.
  void post(Work work);

  // Ends the I/O thread, fails pending work and tasks, and closes the
  // connection. Idempotent.
  void close();

  // The reason work fails once the connection has ended.
  Error closedError() const;

  // Why the connection ended, or nothing while it is up.
  std::optional<Error> linkError() const;

  // On the I/O thread only.
  ssh_session raw() const { return session_.get(); }
  // Adds a task (on the I/O thread); returns its id.
  std::uint64_t addTask(std::unique_ptr<ChannelTask> task);
  // The task with that id, or nullptr when it is over (on the I/O thread).
  ChannelTask* findTask(std::uint64_t id);
  // Adds a descriptor of a task to the loop's poll (on the I/O thread), so
  // that its readiness (events: POLLIN, POLLOUT) wakes the loop, which then
  // steps the tasks; events 0 takes it out again. Returns false when the
  // loop cannot take it.
  bool watchFd(socket_t fd, short events);

 private:
  using Clock = std::chrono::steady_clock;

  Session(SSHSessionPtr session, SSHEventPtr event, UniqueFd wake, const ConnectOptions& options,
          TransportError transportError);
  void loop();
  bool connectionAlive() const;
  // Notes traffic from the server and sends a keepalive when one is due;
  // the error once too many went unanswered.
  std::optional<Error> keepAlive(Clock::time_point now);
  // How long the next poll may wait: until the next keepalive or deadline.
  int pollTimeoutMs(Clock::time_point now) const;
  void shutDown(const Error& why);
  static int onWake(socket_t fd, int revents, void* userdata);
  static int onTaskFd(socket_t fd, int revents, void* userdata);

  SSHSessionPtr session_;
  SSHEventPtr event_;
  UniqueFd wake_;
  std::thread thread_;

  mutable std::mutex mu_;
  std::vector<Work> queue_;
  bool stopping_ = false;  // close() asked the loop to end
  // Set (under mu_) with each post and by close(), taken by the loop: a
  // round that finds it clear leaves the mutex alone (a busy stream makes
  // a round for every 4 KiB that libssh reads).
  std::atomic<bool> posted_{false};
  std::optional<Error> closed_;  // set once the connection has ended

  // I/O thread only.
  std::vector<std::pair<std::uint64_t, std::unique_ptr<ChannelTask>>> tasks_;
  std::uint64_t nextTaskId_ = 0;
  std::vector<std::pair<socket_t, short>> watched_;  // the tasks' descriptors in event_

  // Keepalive state (I/O thread only). libssh counts every packet it takes
  // in here: a count that moved means the server spoke.
  const ConnectOptions options_;
  const TransportError transportError_;
  ssh_counter_struct rawCounter_{};
  std::uint64_t packetsSeen_ = 0;
  Clock::time_point lastHeard_;
  int unanswered_ = 0;
};

}  // namespace brenvik::ssh
