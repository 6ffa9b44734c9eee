/*
 * Switches a terminal to raw input and the dashboard's escape modes, and undoes both from the
 * destructor, a suspend or a signal handler. A handler has no guard object to work with, so what
 * the undoing needs sits in one file-level record, whose active flag says whether there is
 * anything to undo. enter() and resume() set the flag; restoreNow() clears it.
 */
#include "term/terminal_guard.h"

#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstring>
#include <string>

#include "core/fd_io.h"

namespace brenvik::term {
namespace {

constexpr int kCrashSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};

// Everything a signal handler needs to put the terminal back, kept in plain
// storage so restoring takes only write() and tcsetattr().
struct Saved {
  std::atomic<bool> active{false};
  int inputFd = -1;
  int outputFd = -1;
  termios original{};
  char restore[128] = {};
  size_t restoreLength = 0;
  struct sigaction previous[sizeof kCrashSignals / sizeof kCrashSignals[0]] = {};
};
Saved saved;

void restoreNow() noexcept {
  // Whoever clears the flag does the restoring, so a crash handler that interrupts the destructor
  // does not start it again.
  if (!saved.active.exchange(false)) return;
  const int savedErrno = errno;
  writeAll(saved.outputFd, std::string_view(saved.restore, saved.restoreLength));
  // The sequence above has turned mouse reporting off; TCSAFLUSH then drops unread input, so
  // leftover reports do not reach the shell as typed text.
  tcsetattr(saved.inputFd, TCSAFLUSH, &saved.original);
  errno = savedErrno;
}

void onCrash(int sig, siginfo_t* info, void*) {
  restoreNow();
  for (size_t i = 0; i < std::size(kCrashSignals); ++i) {
    // Without this the repeated fault would come back to this handler endlessly.
    if (kCrashSignals[i] == sig) sigaction(sig, &saved.previous[i], nullptr);
  }
  // A fault repeats when the handler returns and now meets the previous
  // handler; a signal sent by someone is sent again.
  if (info == nullptr || info->si_code <= 0) raise(sig);
}

void installCrashHandlers() {
  struct sigaction action {};
  action.sa_sigaction = onCrash;
  action.sa_flags = SA_SIGINFO;
  sigemptyset(&action.sa_mask);
  for (size_t i = 0; i < std::size(kCrashSignals); ++i)
    sigaction(kCrashSignals[i], &action, &saved.previous[i]);
}

void removeCrashHandlers() {
  for (size_t i = 0; i < std::size(kCrashSignals); ++i)
    sigaction(kCrashSignals[i], &saved.previous[i], nullptr);
}

termios rawMode(termios t) {
  t.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON);
  t.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  // With ISIG off, ctrl+c and ctrl+z arrive as the bytes 3 and 26 instead of raising signals.
  t.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB);
  t.c_cflag |= CS8;
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 0;
  return t;
}

Error notATerminal() { return errnoError("could not open a terminal"); }

}  // namespace

Result<std::unique_ptr<TerminalGuard>> TerminalGuard::enter(int inputFd, int outputFd, TerminalModes modes) {
  if (saved.active.load()) return fail("could not open a terminal: already in use");
  termios original{};
  if (tcgetattr(inputFd, &original) != 0) return std::unexpected(notATerminal());
  if (!isatty(outputFd)) return std::unexpected(notATerminal());

  std::string enter;
  std::string restore = "\x1b[0m";
  if (modes.altScreen) enter += "\x1b[?1049h";
  enter += "\x1b[?25l";
  if (modes.mouseCellMotion) {
    enter += "\x1b[?1002h\x1b[?1006h";
    restore += "\x1b[?1006l\x1b[?1002l";
  }
  restore += "\x1b[?25h";
  if (modes.altScreen) restore += "\x1b[?1049l";

  // The record is filled before active is set, as a handler may read it from then on.
  saved.inputFd = inputFd;
  saved.outputFd = outputFd;
  saved.original = original;
  // With both modes on this is 4 + 16 + 6 + 8 = 34 bytes; anything added must keep within the
  // buffer's 128.
  std::memcpy(saved.restore, restore.data(), restore.size());
  saved.restoreLength = restore.size();

  const termios raw = rawMode(original);
  if (tcsetattr(inputFd, TCSAFLUSH, &raw) != 0) {
    return std::unexpected(errnoError("could not set up the terminal"));
  }
  installCrashHandlers();
  saved.active.store(true);
  // Sent after active is set, so a signal in the middle of the write still undoes the modes.
  writeAll(outputFd, enter);
  return std::unique_ptr<TerminalGuard>(new TerminalGuard(std::move(enter)));
}

TerminalGuard::~TerminalGuard() {
  restoreNow();
  removeCrashHandlers();
}

void TerminalGuard::restoreFromSignal() noexcept { restoreNow(); }

void TerminalGuard::suspend() noexcept {
  restoreNow();
  suspended_ = true;
}

Status TerminalGuard::resume() {
  // Without a suspend the current settings could be our own raw ones, and saving them would make
  // the final restore leave the terminal raw.
  if (suspended_) {
    termios now{};
    if (tcgetattr(saved.inputFd, &now) == 0) saved.original = now;
  }
  const termios raw = rawMode(saved.original);
  if (tcsetattr(saved.inputFd, TCSAFLUSH, &raw) != 0) {
    return std::unexpected(errnoError("could not set up the terminal"));
  }
  suspended_ = false;
  saved.active.store(true);
  writeAll(saved.outputFd, enter_);
  return {};
}

}  // namespace brenvik::term
