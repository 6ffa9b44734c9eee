/*
 * Reads one line from a terminal with echo off while signals are turned into bytes on a pipe. The
 * handler only writes the signal's number; the loop in readLineWithoutEcho polls the terminal and
 * the pipe together, puts the terminal back and raises the signal again under its former handling.
 * EchoOff and SignalTrap undo their changes on destruction, so the order in which they are
 * declared matters. The pipe's write end sits in one process-wide variable, so only one read may
 * run at a time.
 */
#include "keys/terminal_line.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>

#include "core/unique_fd.h"

namespace brenvik::keys {

namespace {

constexpr int kTerminatingSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
constexpr int kStopSignals[] = {SIGTSTP, SIGTTIN, SIGTTOU};

std::atomic<int> signalPipeWrite{-1};

// Runs in signal context, so it keeps to an atomic load and write(), and puts errno back for the
// code it interrupted.
extern "C" void onSignal(int sig) {
  const int saved = errno;
  const int fd = signalPipeWrite.load();
  if (fd >= 0) {
    const unsigned char b = static_cast<unsigned char>(sig);
    [[maybe_unused]] ssize_t n = write(fd, &b, 1);
  }
  errno = saved;
}

// Echo off while alive; the saved settings come back on destruction.
class EchoOff {
 public:
  explicit EchoOff(int fd) : fd_(fd) {}
  Status apply() {
    if (tcgetattr(fd_, &saved_) != 0) return std::unexpected(errnoError("read passphrase"));
    // Set before the settings are changed, so that a change that fails is followed by a restore as
    // well.
    active_ = true;
    return reapply();
  }
  Status reapply() {
    // Starts from the saved settings each time, so a reapply after a stop does not pick up what
    // was set meanwhile.
    termios quiet = saved_;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHOE | ECHOK | ECHONL);
    quiet.c_lflag |= ICANON | ISIG;
    quiet.c_iflag |= ICRNL;
    // TCSAFLUSH drops what was typed (and echoed) before the prompt.
    if (tcsetattr(fd_, TCSAFLUSH, &quiet) != 0) return std::unexpected(errnoError("read passphrase"));
    return {};
  }
  // May run more than once: active_ stays set, so the destructor writes the saved settings again
  // after an explicit call.
  void restore() {
    if (active_) {
      while (tcsetattr(fd_, TCSANOW, &saved_) != 0 && errno == EINTR) {
      }
    }
  }
  ~EchoOff() { restore(); }
  EchoOff(const EchoOff&) = delete;
  EchoOff& operator=(const EchoOff&) = delete;

 private:
  int fd_;
  termios saved_{};
  bool active_ = false;
};

// Our handlers for the listed signals while alive (signals that were
// ignored stay ignored); the former handling comes back on destruction.
class SignalTrap {
 public:
  SignalTrap() {
    for (int sig : kTerminatingSignals) install(sig);
    for (int sig : kStopSignals) install(sig);
  }
  ~SignalTrap() { uninstallAll(); }
  SignalTrap(const SignalTrap&) = delete;
  SignalTrap& operator=(const SignalTrap&) = delete;

  void uninstallAll() {
    for (int sig = 0; sig < NSIG; ++sig) uninstall(sig);
  }
  void uninstall(int sig) {
    // Clearing the flag makes a second call do nothing, so the destructor can follow an explicit
    // uninstall.
    if (installed_[sig]) {
      sigaction(sig, &old_[sig], nullptr);
      installed_[sig] = false;
    }
  }
  void install(int sig) {
    struct sigaction current {};
    sigaction(sig, nullptr, &current);
    if (current.sa_handler == SIG_IGN) return;
    struct sigaction sa {};
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    // Without SA_RESTART a blocked read returns with EINTR, and the loop gets back to the pipe.
    sa.sa_flags = 0;
    if (sigaction(sig, &sa, &old_[sig]) == 0) installed_[sig] = true;
  }

 private:
  struct sigaction old_[NSIG] {};
  bool installed_[NSIG] = {};
};

bool isOneOf(int sig, const auto& list) {
  for (int s : list) {
    if (s == sig) return true;
  }
  return false;
}

}  // namespace

Result<Botan::secure_vector<char>> readLineWithoutEcho(int fd, std::FILE* out, std::string_view prompt) {
  int pipeFds[2];
  // Non-blocking on both ends: the handler must not hang on a full pipe, and the loop below drains
  // the pipe until a read finds nothing.
  if (pipe2(pipeFds, O_CLOEXEC | O_NONBLOCK) != 0) return std::unexpected(errnoError("read passphrase"));
  UniqueFd pipeRead(pipeFds[0]), pipeWrite(pipeFds[1]);
  signalPipeWrite.store(pipeWrite.get());
  // Declared after the pipe's descriptors and so destroyed before them: the handler's descriptor
  // is cleared before it is closed.
  struct PipeReset {
    ~PipeReset() { signalPipeWrite.store(-1); }
  } pipeReset;

  // Trap first, then echo off: the terminal is restored before the former
  // signal handling is (destruction runs in reverse).
  SignalTrap trap;
  EchoOff echo(fd);
  const Status echoOff = echo.apply();

  // The user's own line end is not echoed, so a newline follows every read.
  std::fwrite(prompt.data(), 1, prompt.size(), out);
  std::fflush(out);
  struct NewlineAfter {
    std::FILE* out;
    ~NewlineAfter() {
      if (out == nullptr) return;
      std::fputc('\n', out);
      std::fflush(out);
    }
  } newlineAfter{out};
  // Nothing is read when echo could not be switched off.
  if (!echoOff) return std::unexpected(echoOff.error());

  Botan::secure_vector<char> line;
  line.reserve(256);
  while (true) {
    pollfd fds[2] = {{fd, POLLIN, 0}, {pipeRead.get(), POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(errnoError("read passphrase"));
    }
    // Signals go before typed input when both are ready.
    if (fds[1].revents & POLLIN) {
      unsigned char sig = 0;
      while (read(pipeRead.get(), &sig, 1) == 1) {
        if (isOneOf(sig, kStopSignals)) {
          echo.restore();
          // The former handling has to be back before raise, or our own handler would only write
          // to the pipe again. Once the process continues, the trap goes in first and echo off
          // second, as at the start.
          trap.uninstall(sig);
          raise(sig);  // stops here until continued
          trap.install(sig);
          if (auto st = echo.reapply(); !st) return std::unexpected(st.error());
        } else {
          echo.restore();
          trap.uninstallAll();
          // The newline is written by hand because raise may end the process before any destructor
          // runs; clearing out keeps newlineAfter from writing a second one if it does not.
          std::fputc('\n', out);
          std::fflush(out);
          newlineAfter.out = nullptr;
          raise(sig);  // ends the process unless its former handler lets it live
          return fail("read passphrase: interrupted");
        }
      }
      continue;
    }
    if (fds[0].revents == 0) continue;
    char c = 0;
    // One byte at a time, so that nothing behind the line end is taken from the descriptor.
    ssize_t n = read(fd, &c, 1);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return std::unexpected(errnoError("read passphrase"));
    }
    if (n == 0) {
      if (line.empty()) return fail("EOF");
      return line;
    }
    if (c == '\n') return line;
    if (c == '\r') continue;
    line.push_back(c);
  }
}

}  // namespace brenvik::keys
