#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string_view>
#include <variant>
#include <vector>

#include "core/error.h"
#include "term/events.h"
#include "term/input_decoder.h"
#include "term/program_options.h"
#include "term/renderer.h"
#include "term/signal_pipe.h"
#include "term/terminal_guard.h"
#include "term/waker.h"

namespace brenvik::term {

using LoopEvent = std::variant<KeyMsg, MouseMsg, WindowSizeMsg>;

// What one wait() brought, in arrival order.
struct LoopEvents {
  std::vector<LoopEvent> events;
  bool woke = false;  // the message queue may hold messages
  int signal = 0;     // a termination signal asks the loop to end
};

// The model-independent half of the loop: owns the terminal (or the test
// sink), waits on input, signals, the message queue's waker and the next
// timer's deadline in one poll(), decodes input, and paces and draws frames.
//
// Job control is handled here: the suspend key ("ctrl+z", a plain byte in
// raw mode) and SIGTSTP restore the terminal and stop the process; on
// SIGCONT the modes come back, the next frame repaints the whole screen, and
// the terminal's size (it may have changed while stopped) arrives as a
// WindowSizeMsg. Without a terminal (the test sink) "ctrl+z" is a key like
// any other.
class Runtime {
 public:
  using SteadyClock = std::chrono::steady_clock;
  static constexpr std::chrono::microseconds kFrameInterval{16'667};  // 60 frames a second

  static Result<std::unique_ptr<Runtime>> open(const ProgramOptions& options, std::shared_ptr<Waker> waker);
  ~Runtime();  // restores the terminal

  WindowSizeMsg size() const { return size_; }

  // Blocks until something happens; with frameWanted also until the next
  // frame may be drawn; with a timer deadline also until it has passed.
  Result<LoopEvents> wait(bool frameWanted, std::optional<SteadyClock::time_point> timerDeadline = {});
  bool frameDue() const;
  void draw(std::string_view frame);

 private:
  Runtime(const ProgramOptions& options, std::shared_ptr<Waker> waker, WindowSizeMsg size);
  void readInput(LoopEvents& out);
  void takeSignals(LoopEvents& out);
  void suspend(LoopEvents& out);
  void resume(LoopEvents& out);
  WindowSizeMsg querySize() const;

  ProgramOptions options_;
  std::shared_ptr<Waker> waker_;
  std::unique_ptr<TerminalGuard> guard_;
  std::unique_ptr<SignalPipe> signals_;
  InputDecoder decoder_;
  WindowSizeMsg size_;
  Renderer renderer_;
  bool inputOpen_;
  SteadyClock::time_point lastInput_{};
  SteadyClock::time_point lastDraw_{};
  bool drawn_ = false;
  Status failure_;  // a terminal that could not be set up again after a stop
};

}  // namespace brenvik::term
