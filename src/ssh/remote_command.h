#pragma once

#include <chrono>
#include <string>
#include <string_view>

namespace brenvik::ssh {

// The text sent in the exec request for command: a small POSIX sh wrapper
// that runs command (standard input from /dev/null) and watches the
// channel's standard input, which brenvik never writes. When that input
// ends (brenvik sent EOF, closed the channel, or the connection died) the
// wrapper signals its whole process group, TERM and two seconds later KILL,
// so nothing the command started outlives the channel. sshd starts every
// command without a terminal as the leader of a new session, so the group
// is exactly the command's process tree (less what moved to a group of its
// own). When the command ends by itself its exit status is passed on; a
// death by signal is passed on as the same signal.
std::string remoteCommandLine(std::string_view command);

// "45 s" for whole seconds, "1500 ms" otherwise.
std::string durationText(std::chrono::milliseconds duration);

}  // namespace brenvik::ssh
