/*
 * Signals reach the loop as single bytes: the handler writes the signal's number to a non-blocking
 * pipe, and take() reads the numbers back in ordinary code. The handler finds the pipe through a
 * file-level atomic, which is why install() allows one at a time. stopProcess() and
 * endProcessBySignal() put the default action in place before they raise.
 */
#include "term/signal_pipe.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>

#include "term/terminal_guard.h"

namespace brenvik::term {
namespace {

constexpr int kSignals[] = {SIGWINCH, SIGTERM, SIGHUP, SIGINT, SIGTSTP, SIGCONT};

std::atomic<int> writeEnd{-1};
std::atomic<bool> terminationPending{false};
struct sigaction previous[std::size(kSignals)];

void onSignal(int sig) {
  const int savedErrno = errno;
  // exchange() returns the earlier value, so the first termination signal only sets the flag. A
  // different second one counts too: SIGINT, then SIGTERM takes this branch.
  if (isTermination(sig) && terminationPending.exchange(true)) {
    // The loop did not answer the first one: do not wait for it any longer.
    TerminalGuard::restoreFromSignal();
    signal(sig, SIG_DFL);
    // The signal is blocked while its own handler runs, so this takes effect when the handler
    // returns.
    raise(sig);
  }
  const int fd = writeEnd.load();
  const auto byte = static_cast<unsigned char>(sig);
  if (fd >= 0) (void)!write(fd, &byte, 1);  // a full pipe already holds a wake-up
  errno = savedErrno;
}

}  // namespace

Result<std::unique_ptr<SignalPipe>> SignalPipe::install() {
  if (writeEnd.load() >= 0) return fail("signal handlers already installed");
  int fds[2];
  if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return std::unexpected(errnoError("pipe"));
  std::unique_ptr<SignalPipe> out(new SignalPipe(UniqueFd(fds[0]), UniqueFd(fds[1])));
  // Stored before the handlers go in, or an early signal would find -1 and be lost.
  writeEnd.store(out->writeFd_.get());
  terminationPending.store(false);
  struct sigaction action {};
  action.sa_handler = onSignal;
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  for (size_t i = 0; i < std::size(kSignals); ++i) sigaction(kSignals[i], &action, &previous[i]);
  return out;
}

SignalPipe::~SignalPipe() {
  for (size_t i = 0; i < std::size(kSignals); ++i) sigaction(kSignals[i], &previous[i], nullptr);
  writeEnd.store(-1);  // before the pipe closes
}

std::vector<int> SignalPipe::take() {
  std::vector<int> out;
  unsigned char buf[64];
  for (;;) {
    const ssize_t n = read(readFd_.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    // An empty pipe gives -1 with EAGAIN and ends the loop; 70 waiting bytes come as 64, then 6.
    if (n <= 0) break;
    out.insert(out.end(), buf, buf + n);
  }
  return out;
}

void SignalPipe::stopProcess() {
  struct sigaction defaultAction {};
  defaultAction.sa_handler = SIG_DFL;
  sigemptyset(&defaultAction.sa_mask);
  struct sigaction ours {};
  sigaction(SIGTSTP, &defaultAction, &ours);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTSTP);
  sigset_t before;
  // If SIGTSTP were blocked, raise() would leave it pending and return without stopping.
  pthread_sigmask(SIG_UNBLOCK, &set, &before);
  raise(SIGTSTP);  // the whole process stops here until SIGCONT
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  sigaction(SIGTSTP, &ours, nullptr);
}

bool isTermination(int sig) { return sig == SIGTERM || sig == SIGHUP || sig == SIGINT; }

void endProcessBySignal(int sig) {
  signal(sig, SIG_DFL);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, sig);
  pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
  raise(sig);
  // Reached only if raise() returns; the status follows the shell's convention, 143 for SIGTERM
  // (15).
  _exit(128 + sig);
}

const char* signalName(int sig) {
  switch (sig) {
    case SIGTERM:
      return "SIGTERM";
    case SIGHUP:
      return "SIGHUP";
    case SIGINT:
      return "SIGINT";
    case SIGWINCH:
      return "SIGWINCH";
    case SIGTSTP:
      return "SIGTSTP";
    case SIGCONT:
      return "SIGCONT";
    default:
      return "signal";
  }
}

}  // namespace brenvik::term
