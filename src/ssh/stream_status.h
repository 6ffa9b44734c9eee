#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace brenvik::ssh {

// Why a stream of lines ended.
enum class StreamEndReason {
  kStopped,   // the done signal was raised
  kLinkLost,  // the connection died (no answer to keepalives, socket error, closed)
  kExited,    // the remote command ended: exit status or signal in the end's fields
  kClosed,    // the channel closed or failed without an exit status
  kFailed,    // the command never started (the error streamLines returned)
};

// The end of a stream: its reason and a sentence for the user ("connection
// lost: no answer from the host for 45 s", "Process exited with status 1").
struct StreamEnd {
  StreamEndReason reason = StreamEndReason::kClosed;
  Error why{"stream ended"};
  std::optional<int> exitStatus;
  std::optional<std::string> exitSignal;  // "TERM", ...
};

// Everything the reader of a stream may want to know besides the lines
// themselves, at one moment.
struct StreamSnapshot {
  std::uint64_t lines = 0;              // lines put into the queue
  std::uint64_t skippedLines = 0;       // lines over the length limit, dropped
  std::uint64_t consumedBytes = 0;      // bytes of the lines queued and skipped, line feeds included
  std::uint64_t stderrTotal = 0;        // standard error lines seen in all
  std::vector<std::string> stderrTail;  // the last kStderrKeep of them, oldest first
  std::optional<StreamEnd> end;
};

// The state of one stream, written by the I/O thread and read by any thread.
// consumedBytes counts a line once it is in the queue (or skipped), so a
// reader that has taken every line from the queue after end() is set holds
// exactly consumedBytes bytes of the output: a new stream may start there.
class StreamStatus {
 public:
  // The standard error lines kept, and the bytes kept of each.
  static constexpr size_t kStderrKeep = 20;
  static constexpr size_t kStderrLineBytes = 300;

  StreamStatus() = default;
  StreamStatus(const StreamStatus&) = delete;
  StreamStatus& operator=(const StreamStatus&) = delete;

  StreamSnapshot snapshot() const;
  std::uint64_t lines() const;
  std::uint64_t skippedLines() const;
  std::uint64_t consumedBytes() const;
  std::vector<std::string> stderrTail() const;
  std::optional<StreamEnd> end() const;

  // Writer side (the I/O thread).
  void addLines(std::uint64_t count, std::uint64_t bytes);
  // bytes may come later, with the next line queued (addLines).
  void addSkipped(std::uint64_t count, std::uint64_t bytes);
  // Standard error bytes as they come: cut into lines, each kept up to
  // kStderrLineBytes (less a character the cut would split). A last
  // unterminated piece waits for its line feed (or for the end of the
  // stream).
  void addStderr(std::string_view bytes);
  // Sets the end once; later calls are ignored. A pending stderr piece
  // becomes a line first.
  void finish(StreamEnd end);

 private:
  void pushStderrLine();

  mutable std::mutex mu_;
  std::uint64_t lines_ = 0;
  std::uint64_t skippedLines_ = 0;
  std::uint64_t consumedBytes_ = 0;
  std::uint64_t stderrTotal_ = 0;
  std::deque<std::string> stderrTail_;
  std::string stderrPartial_;
  bool stderrPartialOpen_ = false;  // bytes of a line came, its line feed not yet
  std::optional<StreamEnd> end_;
};

}  // namespace brenvik::ssh
