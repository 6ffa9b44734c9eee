/*
 * Runs one remote command as a task of a session and hands its output or error to a waiting caller
 * through a promise. runOnSession posts the work that creates the task, then blocks on the future;
 * on the I/O thread step drives the command while onOutput gathers what it prints. Normal end,
 * deadline, cancel, abort and destruction all go through finish, which answers the caller once.
 */
#include "ssh/exec_channel.h"

#include "ssh/remote_command.h"

namespace brenvik::ssh {

ExecChannel::ExecChannel(std::string command, std::promise<CommandResult> result,
                         std::optional<std::chrono::milliseconds> timeout)
    : CommandChannel(std::move(command)), result_(std::move(result)), timeout_(timeout) {
  // The clock starts when the task is built, which runOnSession does in the posted work, so time
  // spent waiting for that work to run does not count.
  if (timeout_) deadline_ = std::chrono::steady_clock::now() + *timeout_;
}

ExecChannel::~ExecChannel() {
  // Without this a waiting caller would get a broken_promise exception from the future instead of
  // a result.
  if (!finished_) finish(Error("connection closed"));
}

bool ExecChannel::step(ssh_session session, std::chrono::steady_clock::time_point now) {
  if (ending()) return stepEnding(session);
  if (deadline_ && now >= *deadline_) {
    // Answer first, then end the command: the caller need not wait for the host to react.
    finish(Error("timed out after " + durationText(*timeout_)));
    endCommand();
    return stepEnding(session);
  }
  if (std::optional<Error> err = advance(session)) {
    finish(std::move(err));
    return false;
  }
  if (!remoteClosed()) return true;
  finish(exitError());
  return false;
}

void ExecChannel::abort(const Error& why) { finish(why); }

std::optional<std::chrono::steady_clock::time_point> ExecChannel::wakeAt() const {
  // Once the result is out the deadline means nothing, and a past one must not be reported as a
  // time to wake.
  if (finished_) return std::nullopt;
  return deadline_;
}

void ExecChannel::cancel() {
  if (finished_) return;
  finish(Error("cancelled"));
  endCommand();
}

size_t ExecChannel::onOutput(const char* data, size_t len) {
  output_.append(data, len);
  return len;
}

// The first outcome wins. A second set_value would throw, and output_ has been moved away by then.
void ExecChannel::finish(std::optional<Error> error) {
  if (finished_) return;
  finished_ = true;
  result_.set_value(CommandResult{std::move(output_), std::move(error)});
}

CommandResult runOnSession(Session& session, std::string_view command, RunOptions options) {
  if (options.cancel && options.cancel->raised()) return CommandResult{"", Error("cancelled")};
  std::promise<CommandResult> promise;
  std::future<CommandResult> future = promise.get_future();
  // The task's id, once the I/O thread has added it, for cancel to find it.
  auto taskId = std::make_shared<std::atomic<std::uint64_t>>(0);
  session.post([promise = std::move(promise), cmd = std::string(command), timeout = options.timeout, taskId,
                owner = &session](Session* s) mutable {
    if (s == nullptr) {
      // The caller holds the session until the result is in.
      promise.set_value(CommandResult{"", owner->closedError()});
      return;
    }
    taskId->store(s->addTask(std::make_unique<ExecChannel>(std::move(cmd), std::move(promise), timeout)));
  });
  DoneSignal::Subscription onCancel;
  if (options.cancel) {
    // Held weakly so that the subscription does not keep the session alive; if the session is gone
    // there is nothing to cancel.
    std::weak_ptr<Session> weak = session.weak_from_this();
    onCancel = options.cancel->subscribe([weak, taskId] {
      std::shared_ptr<Session> live = weak.lock();
      if (!live) return;
      // Posted after the work that adds the task, so the id is set by then.
      live->post([taskId](Session* io) {
        if (io == nullptr) return;
        if (ChannelTask* task = io->findTask(taskId->load())) static_cast<ExecChannel*>(task)->cancel();
      });
    });
  }
  return future.get();
}

}  // namespace brenvik::ssh
