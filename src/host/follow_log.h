#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/done_signal.h"
#include "core/error.h"
#include "core/line_queue.h"
#include "ssh/client.h"

namespace brenvik::host {

// The text of scripts/follow.sh, embedded at build time.
extern const std::string_view kFollowShellScript;

// Where a follower stopped: the file (by inode) and the bytes of it read.
struct FollowPlace {
  std::uint64_t inode = 0;
  std::int64_t offset = 0;
  bool operator==(const FollowPlace&) const = default;
};

// The script run on the host to follow a log (scripts/follow.sh after the
// quoted values): with no place, from the log's end; with one, from that
// place, or from the rotated file that still holds it, or with a report of
// the gap. tail is the command that follows a name ("tail -F"; a test
// gives plain "tail" to read to the end and stop).
std::string buildFollowScript(std::string_view logPath, const std::optional<FollowPlace>& from,
                              std::string_view tail = "tail -F");

// The follower's report line: the lines after it are bytes of the file
// with `inode` (none when unknown) from `offset`.
enum class FollowStart { kStart, kResume, kOld, kNext, kGap, kTruncated, kMissing };
struct FollowReport {
  FollowStart start = FollowStart::kStart;
  std::optional<std::uint64_t> inode;
  std::int64_t offset = 0;
  bool operator==(const FollowReport&) const = default;
};
// The report in a line, or none for any other line (a log line never
// starts with the unit separator the report starts with).
std::optional<FollowReport> parseFollowReport(std::string_view line);

// A message of tail's on the follower's output, by what it means to the
// reader.
enum class TailEvent {
  kNewFile,     // "has been replaced; following new file", "has appeared", "has become accessible"
  kTruncated,   // "file truncated": the same file from its start
  kMissing,     // no such file: tail keeps trying
  kUnreadable,  // permission denied
  kOther,       // anything else tail says
};
struct TailMessage {
  TailEvent event = TailEvent::kOther;
  std::string text;  // tail's words, as it printed them
  bool operator==(const TailMessage&) const = default;
};
// tail's message in a line, or none for a log line.
std::optional<TailMessage> parseTailMessage(std::string_view line);

// Follows the log on the host from `from` (see buildFollowScript) and
// queues every line of the follower's output until done is raised. Returns
// once the remote command runs.
Status followLog(ssh::Client& client, std::string_view logPath, const std::optional<FollowPlace>& from,
                 std::shared_ptr<LineQueue> queue, std::shared_ptr<DoneSignal> done,
                 std::shared_ptr<ssh::StreamStatus> status = nullptr);

// The command that prints the log's inode (first word of its output), and
// that output read.
std::string logInodeCommand(std::string_view logPath);
std::optional<std::uint64_t> parseLogInode(std::string_view output);

}  // namespace brenvik::host
