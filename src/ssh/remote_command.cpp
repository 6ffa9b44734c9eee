#include "ssh/remote_command.h"

#include <fmt/format.h>

#include "core/shell_quote.h"

namespace brenvik::ssh {

namespace {

// $1 is the command. fd 3 keeps the channel's input for the watcher only;
// the watcher's output goes nowhere, so it never holds the channel open.
constexpr std::string_view kWrapper =
    "exec 3<&0 </dev/null\n"
    "sh -c \"$1\" 3<&- &\n"
    "c=$!\n"
    "(while read -r _; do :; done <&3\n"
    " trap '' TERM; kill -TERM 0; sleep 2; kill -KILL 0) >/dev/null 2>&1 &\n"
    "w=$!\n"
    "exec 3<&-\n"
    "wait \"$c\" 2>/dev/null\n"
    "s=$?\n"
    "kill \"$w\" 2>/dev/null\n"
    "if [ \"$s\" -gt 128 ] && g=$(kill -l \"$s\" 2>/dev/null); then trap - \"$g\"; kill -s \"$g\" $$; fi\n"
    "exit \"$s\"\n";

}  // namespace

std::string remoteCommandLine(std::string_view command) {
  return "exec sh -c " + shellQuote(kWrapper) + " brenvik " + shellQuote(command);
}

std::string durationText(std::chrono::milliseconds duration) {
  if (duration.count() % 1000 == 0) return fmt::format("{} s", duration.count() / 1000);
  return fmt::format("{} ms", duration.count());
}

}  // namespace brenvik::ssh
