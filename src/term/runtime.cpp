/*
 * Runs the part of the UI loop that does not depend on the model: it opens the terminal, draws
 * frames at a limited rate, and waits in one poll() for input, signals, wake-ups and deadlines.
 * wait() gathers what happened into a LoopEvents, with readInput() and takeSignals() filling it
 * in. Both can lead to suspend() and resume(), which report trouble through failure_ for wait() to
 * return. A Runtime without a guard, as with a sink, leaves terminal modes and signals alone.
 */
#include "term/runtime.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <optional>

#include "core/fd_io.h"

namespace brenvik::term {
namespace {

constexpr WindowSizeMsg kFallbackSize{80, 24};

// A column or row count of 0 is treated as unknown, so callers use their own fallback.
std::optional<WindowSizeMsg> terminalSize(int fd) {
  winsize ws{};
  if (ioctl(fd, TIOCGWINSZ, &ws) != 0 || ws.ws_col == 0 || ws.ws_row == 0) return std::nullopt;
  return WindowSizeMsg{ws.ws_col, ws.ws_row};
}

}  // namespace

Runtime::Runtime(const ProgramOptions& options, std::shared_ptr<Waker> waker, WindowSizeMsg size)
    : options_(options),
      waker_(std::move(waker)),
      size_(size),
      renderer_(options.sink ? options.sink : Renderer::Sink([fd = options.outputFd](std::string_view b) {
                  // The lambda keeps its own copy of the descriptor and needs no pointer to the
                  // Runtime.
                  writeAll(fd, b);  // a gone terminal: the hang-up ends the loop
                }),
                size.width, size.height),
      inputOpen_(options.inputFd >= 0) {}

Result<std::unique_ptr<Runtime>> Runtime::open(const ProgramOptions& options, std::shared_ptr<Waker> waker) {
  std::unique_ptr<TerminalGuard> guard;
  std::unique_ptr<SignalPipe> signals;
  if (!options.sink) {
    auto entered = TerminalGuard::enter(options.inputFd, options.outputFd,
                                        TerminalModes{options.altScreen, options.mouseCellMotion});
    if (!entered) return std::unexpected(entered.error());
    auto installed = SignalPipe::install();
    if (!installed) return std::unexpected(installed.error());
    guard = std::move(*entered);
    signals = std::move(*installed);
  }
  // A fixed size wins over the terminal's own; 80 by 24 is used when neither is known.
  const WindowSizeMsg size =
      options.fixedSize ? *options.fixedSize : terminalSize(options.outputFd).value_or(kFallbackSize);
  std::unique_ptr<Runtime> rt(new Runtime(options, std::move(waker), size));
  rt->guard_ = std::move(guard);
  rt->signals_ = std::move(signals);
  return rt;
}

// The signal pipe is released before the terminal guard, whatever order the members are declared
// in.
Runtime::~Runtime() {
  signals_.reset();
  guard_.reset();
}

bool Runtime::frameDue() const { return !drawn_ || SteadyClock::now() >= lastDraw_ + kFrameInterval; }

void Runtime::draw(std::string_view frame) {
  renderer_.render(frame);
  lastDraw_ = SteadyClock::now();
  drawn_ = true;
}

Result<LoopEvents> Runtime::wait(bool frameWanted, std::optional<SteadyClock::time_point> timerDeadline) {
  LoopEvents out;
  for (;;) {
    const auto now = SteadyClock::now();
    std::optional<SteadyClock::time_point> deadline = timerDeadline;
    if (frameWanted) {
      // Before the first draw, and after a resume, there is no interval to keep, so the frame is
      // due now.
      const auto frame = drawn_ ? lastDraw_ + kFrameInterval : now;
      deadline = deadline ? std::min(*deadline, frame) : frame;
    }
    if (decoder_.pending()) {
      const auto esc = lastInput_ + InputDecoder::kEscTimeout;
      deadline = deadline ? std::min(*deadline, esc) : esc;
    }
    int timeoutMs = -1;
    if (deadline) {
      // Rounded up, because rounding down would turn the last 0.4 ms into a timeout of 0 and spin
      // until the deadline. A deadline already past gives 0, and no deadline leaves -1, which
      // waits without limit.
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - now).count();
      timeoutMs = static_cast<int>(std::max<long long>(left, 0));
    }

    // poll() ignores negative descriptors, so closed or absent sources keep their slot and the
    // indexes below stay fixed.
    pollfd fds[3] = {{inputOpen_ ? options_.inputFd : -1, POLLIN, 0},
                     {signals_ ? signals_->fd() : -1, POLLIN, 0},
                     {waker_->fd(), POLLIN, 0}};
    if (poll(fds, 3, timeoutMs) < 0) {
      // Going round again works out the timeout afresh from the deadlines, so interruptions do not
      // lengthen the wait.
      if (errno == EINTR) continue;
      return std::unexpected(errnoError("poll"));
    }
    if (fds[0].revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL)) {
      readInput(out);
      // Without a guard the loop carries on with no input, driven by wake-ups and timers.
      if (!inputOpen_ && guard_) return std::unexpected(Error("terminal input closed"));
    }
    // Comes after the read, which renews lastInput_: if "[A" arrives just as the timeout of a lone
    // ESC runs out, the result is "up" and not "esc".
    if (decoder_.pending() && SteadyClock::now() >= lastInput_ + InputDecoder::kEscTimeout) {
      for (auto& e : decoder_.flush()) std::visit([&](auto& v) { out.events.emplace_back(std::move(v)); }, e);
    }
    if (fds[1].revents & POLLIN) takeSignals(out);
    // Checked after both input and signals, since ctrl+z and SIGTSTP can each end in a failed
    // resume.
    if (!failure_) return std::unexpected(failure_.error());
    if (fds[2].revents & POLLIN) {
      // Drained before the caller takes the inbox: a message pushed in between wakes the loop
      // again instead of being left unnoticed.
      waker_->drain();
      out.woke = true;
    }
    // Otherwise nothing is ready for the caller, for instance after half an escape sequence, and
    // the wait goes on.
    if (!out.events.empty() || out.woke || out.signal != 0 || (frameWanted && frameDue()) ||
        (timerDeadline && SteadyClock::now() >= *timerDeadline)) {
      return out;
    }
  }
}

void Runtime::readInput(LoopEvents& out) {
  char buf[4096];
  // One read per round is enough: bytes left over make the next poll() return at once.
  const ssize_t n = read(options_.inputFd, buf, sizeof buf);
  if (n < 0 && (errno == EINTR || errno == EAGAIN)) return;
  if (n <= 0) {  // end of input (a closed pipe, a hung-up terminal)
    inputOpen_ = false;
    return;
  }
  lastInput_ = SteadyClock::now();
  for (auto& e : decoder_.feed(std::string_view(buf, static_cast<size_t>(n)))) {
    // In raw mode ctrl+z arrives as a byte, not as a signal, so the suspend is started here.
    // Without a guard it is passed on like other keys.
    if (const auto* key = std::get_if<KeyMsg>(&e); key != nullptr && key->key == "ctrl+z" && guard_) {
      suspend(out);
      continue;
    }
    std::visit([&](auto& v) { out.events.emplace_back(std::move(v)); }, e);
  }
}

void Runtime::takeSignals(LoopEvents& out) {
  bool resized = false;
  for (const int sig : signals_->take()) {
    if (sig == SIGWINCH) {
      resized = true;
    } else if (sig == SIGTSTP) {
      suspend(out);
    } else if (sig == SIGCONT) {
      resume(out);  // also after a stop from outside (SIGSTOP): the shell may have drawn over the screen
    } else if (out.signal == 0) {
      // The first ending signal is kept: SIGTERM followed by SIGINT reports SIGTERM.
      out.signal = sig;
    }
  }
  // Several SIGWINCH in one batch make a single size event.
  if (!resized || options_.fixedSize) return;
  size_ = terminalSize(options_.outputFd).value_or(size_);
  renderer_.resize(size_.width, size_.height);
  out.events.emplace_back(size_);
}

void Runtime::suspend(LoopEvents& out) {
  if (!guard_ || !failure_) return;
  // The guard lets go of the terminal before the process stops, since no code here runs again
  // until it is continued.
  guard_->suspend();
  signals_->stopProcess();
  resume(out);
}

void Runtime::resume(LoopEvents& out) {
  // After a failed resume nothing more is tried, so the first error is the one wait() returns.
  if (!guard_ || !failure_) return;
  if (auto resumed = guard_->resume(); !resumed) {
    failure_ = resumed;
    return;
  }
  if (!options_.fixedSize) size_ = terminalSize(options_.outputFd).value_or(size_);
  renderer_.resize(size_.width, size_.height);  // the screen is not what was drawn: repaint it all
  drawn_ = false;
  // Sent even when the size is unchanged: runProgram redraws only after a message, and the screen
  // needs repainting.
  out.events.emplace_back(size_);
}

}  // namespace brenvik::term
