#pragma once

#include <memory>
#include <utility>
#include <vector>

#include "core/error.h"
#include "core/unique_fd.h"

namespace brenvik::term {

// Turns SIGWINCH, SIGTERM, SIGHUP, SIGINT, SIGTSTP and SIGCONT into bytes
// on a pipe that the loop polls. A second termination signal (SIGTERM,
// SIGHUP, SIGINT) that arrives before the loop got round to the first
// restores the terminal and ends the process at once. The previous handlers
// come back when it is destroyed. One at a time.
class SignalPipe {
 public:
  static Result<std::unique_ptr<SignalPipe>> install();
  ~SignalPipe();
  SignalPipe(const SignalPipe&) = delete;
  SignalPipe& operator=(const SignalPipe&) = delete;

  int fd() const { return readFd_.get(); }
  // The signals that arrived since the last call, in order.
  std::vector<int> take();

  // Stops the process as a terminal's suspend key would (SIGTSTP with its
  // default action) and returns once it is continued, or at once when the
  // stop is refused (a process group with no shell to continue it).
  void stopProcess();

 private:
  SignalPipe(UniqueFd readFd, UniqueFd writeFd) : readFd_(std::move(readFd)), writeFd_(std::move(writeFd)) {}
  UniqueFd readFd_;
  UniqueFd writeFd_;
};

// Ends the process the way the signal would have ended it.
[[noreturn]] void endProcessBySignal(int sig);

// True for SIGTERM, SIGHUP and SIGINT: the signals that end the loop.
bool isTermination(int sig);

// "SIGTERM", "SIGHUP", ... for the signals above.
const char* signalName(int sig);

}  // namespace brenvik::term
