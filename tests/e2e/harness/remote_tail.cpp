/*
 * Finds `tail` processes by scanning /proc and judges from the kernel's own bookkeeping whether
 * one has read all of its file. tailsFollowing() picks them by command line; settled() then
 * compares the offset of the process's open descriptor with the file's size. waitForTail() and
 * waitUntilNoTail() poll on top of these. No state is kept between polls: each round reads /proc
 * again, so a tail that was replaced by another pid is still found.
 */
#include "harness/remote_tail.h"

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <thread>

#include <fmt/format.h>

#include "harness/temp_dir.h"

namespace brenvik::e2e {
namespace {

using Clock = std::chrono::steady_clock;

// A NUL ends each argument in /proc/PID/cmdline, so the last one adds no empty part: "tail\0-F\0"
// gives "tail" and "-F". Empty arguments in between are kept, which keeps the positions right.
std::vector<std::string> splitNul(const std::string& text) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\0', start);
    if (end == std::string::npos) end = text.size();
    parts.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

// The state letter of /proc/PID/stat ('R', 'S', ...); '?' when gone.
char processState(pid_t pid) {
  const std::string stat = readFile(fmt::format("/proc/{}/stat", pid));
  const size_t paren = stat.rfind(')');  // the command name may hold blanks and parentheses
  // For "12 (tail) S 1" the last parenthesis is at index 8 and the state letter at 10.
  return paren == std::string::npos || paren + 2 >= stat.size() ? '?' : stat[paren + 2];
}

// The offset of the process's descriptor for `path`, if it has one open.
std::optional<long long> offsetOf(pid_t pid, const std::string& path) {
  std::error_code ec;
  // The links in /proc/PID/fd show resolved paths, so a `path` that goes through a symlink matches
  // only in its canonical form.
  const std::string canonical = std::filesystem::weakly_canonical(path, ec).string();
  const std::string fdDir = fmt::format("/proc/{}/fd", pid);
  for (const auto& entry : std::filesystem::directory_iterator(fdDir, ec)) {
    std::error_code linkEc;
    const std::string target = std::filesystem::read_symlink(entry.path(), linkEc).string();
    if (linkEc || (target != path && target != canonical)) continue;
    const std::string info =
        readFile(fmt::format("/proc/{}/fdinfo/{}", pid, entry.path().filename().string()));
    if (info.rfind("pos:", 0) != 0) continue;
    // The first line reads "pos:", a tab and the decimal offset; strtoll skips the tab.
    return std::strtoll(info.c_str() + 4, nullptr, 10);
  }
  return std::nullopt;
}

bool settled(pid_t pid, const std::string& path) {
  // Sleeping: past its start, waiting for inotify or its next poll.
  if (processState(pid) != 'S') return false;
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return true;  // a missing file is read from its start once it appears
  const auto offset = offsetOf(pid, path);
  // With the file present but no descriptor for it, tail has not opened it yet, so that counts as
  // not settled.
  return offset && *offset == static_cast<long long>(st.st_size);
}

}  // namespace

std::vector<pid_t> tailsFollowing(const std::string& path, bool prefix) {
  std::vector<pid_t> pids;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    char* end = nullptr;
    const long pid = std::strtol(name.c_str(), &end, 10);
    // Skips entries that are no pid: "self" parses to 0, and a name with anything after its digits
    // leaves `end` short of the NUL.
    if (pid <= 0 || *end != '\0') continue;
    const auto args = splitNul(readFile(fmt::format("/proc/{}/cmdline", pid)));
    // The whole argument vector has to match, so a shell or ssh process that carries the same
    // words inside one command string is not counted.
    if (args.size() != 6 || args[0] != "tail" || args[1] != "-F" || args[2] != "-c" ||
        !args[3].starts_with("+") || args[4] != "--")
      continue;
    if (prefix ? args[5].starts_with(path) : args[5] == path) pids.push_back(static_cast<pid_t>(pid));
  }
  return pids;
}

bool waitForTail(const std::string& path, std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  while (true) {
    for (pid_t pid : tailsFollowing(path)) {
      if (settled(pid, path)) return true;
    }
    // The deadline is looked at after a scan, so even a zero timeout gets one full check.
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(20ms);
  }
}

bool waitUntilNoTail(const std::string& path, std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  while (!tailsFollowing(path).empty()) {
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

}  // namespace brenvik::e2e
