#pragma once

#include <memory>
#include <string>
#include <utility>

#include "core/error.h"

namespace brenvik::term {

struct TerminalModes {
  bool altScreen = true;
  bool mouseCellMotion = true;  // buttons, wheel, motion while a button is held; SGR encoding
};

// Puts a terminal into the dashboard's modes (raw input, hidden cursor,
// alternate screen, mouse reporting) and restores everything when
// destroyed. While it lives, a crash (SIGSEGV, SIGBUS, SIGFPE, SIGILL,
// SIGABRT) restores the terminal before the process dies. One at a time.
class TerminalGuard {
 public:
  // Fails with "could not open a terminal: ..." when either fd is no terminal.
  static Result<std::unique_ptr<TerminalGuard>> enter(int inputFd, int outputFd, TerminalModes modes);
  ~TerminalGuard();
  TerminalGuard(const TerminalGuard&) = delete;
  TerminalGuard& operator=(const TerminalGuard&) = delete;

  // Restores the terminal now, at most once; async-signal-safe.
  static void restoreFromSignal() noexcept;

  // Job control. suspend restores the terminal as the destructor would;
  // resume sets the dashboard's modes up again. After a suspend, resume
  // first takes the terminal's settings anew (the shell or the user may have
  // changed them while the process was stopped); without one (the process
  // was stopped from outside, keeping the modes) it only sends the modes
  // again over whatever the shell left.
  void suspend() noexcept;
  Status resume();

 private:
  TerminalGuard(std::string enter) : enter_(std::move(enter)) {}
  std::string enter_;
  bool suspended_ = false;
};

}  // namespace brenvik::term
