#pragma once

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/error.h"
#include "harness/process.h"
#include "harness/temp_dir.h"

namespace brenvik::e2e {

struct TmuxOptions {
  int width = 120;
  int height = 40;
  // Environment of the command, on top of TERM=xterm-256color (which can be
  // replaced here). HOME should be set by the caller.
  std::vector<std::pair<std::string, std::string>> env;
  // Names removed from the command's environment (e.g. SSH_AUTH_SOCK).
  std::vector<std::string> unsetEnv{"SSH_AUTH_SOCK", "NO_COLOR", "COLORTERM"};
  std::string cwd;
};

// One tmux server on a private socket with one detached session running one
// command (status line off, remain-on-exit on). kill-server on that socket
// on destruction. Move-only.
class Tmux {
 public:
  static Result<Tmux> start(const std::vector<std::string>& argv, const TmuxOptions& options = {});

  Tmux(Tmux&& other) noexcept;
  Tmux& operator=(Tmux&& other) noexcept;
  Tmux(const Tmux&) = delete;
  Tmux& operator=(const Tmux&) = delete;
  ~Tmux();

  // Key names as tmux knows them: "q", "1", "C-c", "Up", "Enter".
  Status sendKeys(const std::vector<std::string>& keys) const;
  // Bytes typed literally (send-keys -l), e.g. "\x1b[<65;10;10M" for wheel down.
  Status sendLiteral(const std::string& bytes) const;
  // Mouse wheel at cell (x, y), 1-based, as SGR mouse bytes.
  Status wheelDown(int x = 10, int y = 10) const;
  Status wheelUp(int x = 10, int y = 10) const;
  // The visible screen, one line per row (trailing blanks trimmed by tmux);
  // with escapes, SGR sequences are kept (tmux splits combined ones).
  std::string capture(bool withEscapes = false) const;
  // Polls the screen every 50 ms until the predicate holds, and still holds
  // 20 ms later (not on a frame tmux has drawn only in part); that screen,
  // or an error holding the last screen.
  Result<std::string> waitFor(const std::function<bool(const std::string&)>& predicate,
                              std::chrono::milliseconds timeout = 10s, bool withEscapes = false) const;
  Result<std::string> waitFor(const std::string& text, std::chrono::milliseconds timeout = 10s) const;
  // Polls until the text is on the screen with no "ERROR:" beside it (a
  // tab that has loaded, not one showing a failed load's last figures).
  Result<std::string> waitForWithoutError(const std::string& text,
                                          std::chrono::milliseconds timeout = 10s) const;
  // Polls until the text is no longer on the screen.
  Result<std::string> waitForGone(const std::string& text, std::chrono::milliseconds timeout = 10s) const;
  Status resize(int width, int height) const;
  // The pid of the command in the pane (while it runs).
  std::optional<pid_t> panePID() const;
  // True when the command has exited.
  bool exited() const;
  // Waits for the command to exit; its exit status (128 + signal when
  // killed), or an error with the last screen after the timeout.
  Result<int> waitForExit(std::chrono::milliseconds timeout = 10s) const;
  // A tmux format expanded for the pane, e.g. "#{alternate_on}" (no newline).
  std::string paneFormat(const std::string& format) const;
  // Runs any tmux command on this server (argv after "tmux -S SOCK").
  RunResult tmux(const std::vector<std::string>& args) const;

  int width() const { return width_; }
  int height() const { return height_; }

 private:
  Tmux() = default;
  void killServer();
  std::optional<int> exitStatusFromFile() const;

  TempDir dir_{"brenvik-e2e-tmux-"};
  Process server_;
  std::string socket_;
  int width_ = 0;
  int height_ = 0;
};

// Joins argv into one POSIX shell command line (single-quoted words).
std::string shellJoin(const std::vector<std::string>& argv);

}  // namespace brenvik::e2e
