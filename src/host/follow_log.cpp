/*
 * Writes the script that follows a log on the host and reads the lines it prints. followLog passes
 * the text from buildFollowScript to the client, which streams the output into the queue.
 * parseFollowReport and parseTailMessage each recognise one kind of line by its prefix and return
 * none for others. logInodeCommand and parseLogInode are a separate pair: the one's output is the
 * other's input.
 */
#include "host/follow_log.h"

#include <charconv>
#include <utility>

#include "core/shell_quote.h"

namespace brenvik::host {
namespace {

// Octal on purpose: an octal escape ends after three digits, whereas \x1f would take the following
// b as another hex digit.
constexpr std::string_view kReportPrefix = "\037brenvik-follow ";

// The next space-separated word of text from at.
std::string_view nextWord(std::string_view text, std::size_t& at) {
  while (at < text.size() && text[at] == ' ') ++at;
  const std::size_t start = at;
  while (at < text.size() && text[at] != ' ') ++at;
  // Empty when only spaces were left. at now stands on the space after the word or at the end of
  // the text, ready for the next call.
  return text.substr(start, at - start);
}

template <class T>
std::optional<T> decimal(std::string_view word) {
  T value{};
  // from_chars accepts a minus for signed types, so signs are refused here and no negative offset
  // gets through.
  if (word.empty() || word[0] == '-' || word[0] == '+') return std::nullopt;
  const auto [end, ec] = std::from_chars(word.data(), word.data() + word.size(), value);
  // The whole word must be digits and fit T: "12a" stops early and a number too large sets ec, and
  // both give none.
  if (ec != std::errc() || end != word.data() + word.size()) return std::nullopt;
  return value;
}

bool contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

}  // namespace

std::string buildFollowScript(std::string_view logPath, const std::optional<FollowPlace>& from,
                              std::string_view tail) {
  std::string s = "log=" + shellQuote(logPath) + "\n";
  // An empty inode tells the script that no place is known.
  s += "known_inode=" + shellQuote(from ? std::to_string(from->inode) : std::string()) + "\n";
  s += "known_offset=" + shellQuote(from ? std::to_string(from->offset) : std::string("0")) + "\n";
  // Makes the tail command the script's positional parameters, each word quoted by itself: set --
  // 'tail' '-F'.
  s += "set --";
  for (std::size_t at = 0; at < tail.size();) {
    const std::string_view word = nextWord(tail, at);
    // Blanks at the end of tail yield an empty word, which must not become an empty argument.
    if (!word.empty()) s += " " + shellQuote(word);
  }
  s += '\n';
  s += kFollowShellScript;
  return s;
}

std::optional<FollowReport> parseFollowReport(std::string_view line) {
  if (!line.starts_with(kReportPrefix)) return std::nullopt;
  std::size_t at = kReportPrefix.size();
  const std::string_view kind = nextWord(line, at);
  const std::string_view inode = nextWord(line, at);
  const std::string_view offset = nextWord(line, at);
  // Nothing may follow the offset, not even a space. A missing word passes here but leaves the
  // offset empty, which decimal refuses below.
  if (at != line.size()) return std::nullopt;
  static constexpr std::pair<std::string_view, FollowStart> kKinds[] = {
      {"start", FollowStart::kStart},    {"resume", FollowStart::kResume},
      {"old", FollowStart::kOld},        {"next", FollowStart::kNext},
      {"gap", FollowStart::kGap},        {"truncated", FollowStart::kTruncated},
      {"missing", FollowStart::kMissing}};
  FollowReport report;
  bool known = false;
  for (const auto& [name, start] : kKinds) {
    if (name == kind) {
      report.start = start;
      known = true;
    }
  }
  if (!known) return std::nullopt;
  // "-" leaves the inode unset; anything else must be a number. "resume 42 1000" after the prefix
  // gives kResume, inode 42 and offset 1000.
  if (inode != "-") {
    report.inode = decimal<std::uint64_t>(inode);
    if (!report.inode) return std::nullopt;
  }
  const auto off = decimal<std::int64_t>(offset);
  if (!off) return std::nullopt;
  report.offset = *off;
  return report;
}

std::optional<TailMessage> parseTailMessage(std::string_view line) {
  if (!line.starts_with("tail: ")) return std::nullopt;
  TailMessage message{TailEvent::kOther, std::string(line.substr(6))};
  const std::string_view text = message.text;
  if (contains(text, "following new file") || contains(text, "has appeared") ||
      contains(text, "has become accessible")) {
    message.event = TailEvent::kNewFile;
  } else if (contains(text, "file truncated")) {
    // The first match wins, so "has become inaccessible: Permission denied" counts as unreadable,
    // not missing.
    message.event = TailEvent::kTruncated;
  } else if (contains(text, "Permission denied")) {
    message.event = TailEvent::kUnreadable;
  } else if (contains(text, "No such file") || contains(text, "has become inaccessible")) {
    message.event = TailEvent::kMissing;
  }
  return message;
}

Status followLog(ssh::Client& client, std::string_view logPath, const std::optional<FollowPlace>& from,
                 std::shared_ptr<LineQueue> queue, std::shared_ptr<DoneSignal> done,
                 std::shared_ptr<ssh::StreamStatus> status) {
  return client.streamLines(buildFollowScript(logPath, from), std::move(queue), std::move(done),
                            std::move(status));
}

std::string logInodeCommand(std::string_view logPath) {
  // -i puts the inode first, -L takes that of a symlink's target, and -- keeps a path with a
  // leading dash from being read as options. With errors discarded, a failed ls prints nothing and
  // parseLogInode returns none.
  return "ls -Llidn -- " + shellQuote(logPath) + " 2>/dev/null";
}

std::optional<std::uint64_t> parseLogInode(std::string_view output) {
  std::size_t at = 0;
  return decimal<std::uint64_t>(nextWord(output, at));
}

}  // namespace brenvik::host
