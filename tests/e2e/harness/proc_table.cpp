/*
 * Answers questions about running processes by reading /proc afresh on each call, with gdb used
 * for backtraces. Each scan is a snapshot: a process may start or end between the directory
 * listing and the read of its files, so missing fields are taken to mean that it is gone. The
 * waiting functions repeat such snapshots until their condition holds or the deadline passes.
 */
#include "harness/proc_table.h"

#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <thread>

#include "harness/process.h"
#include "harness/temp_dir.h"

namespace brenvik::e2e {

using Clock = std::chrono::steady_clock;

namespace {

bool isNumber(const std::string& name) {
  // all_of is true for an empty range, hence the separate check; callers pass accepted names
  // straight to stol.
  return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The parent pid from /proc/PID/stat; -1 when gone.
pid_t parentOf(pid_t pid) {
  const std::string stat = readFile("/proc/" + std::to_string(pid) + "/stat");
  const size_t paren = stat.rfind(')');  // the command name may hold blanks and parentheses
  // After the last ')' come a blank, the state letter, a blank and the parent pid. In "7 (a) b) S
  // 42" the 42 therefore starts 4 characters past that parenthesis.
  if (paren == std::string::npos || paren + 4 >= stat.size()) return -1;
  return static_cast<pid_t>(std::strtol(stat.c_str() + paren + 4, nullptr, 10));
}

}  // namespace

const std::string& uniqueSleepTime() {
  static const std::string time = [] {
    std::random_device random;
    // Two 32-bit draws fill 64 bits, and the modulo keeps at most 9 digits. Pid 1234 with nonce 56
    // gives 600.0001234000000056.
    const std::uint64_t nonce = (std::uint64_t{random()} << 32 | random()) % 1'000'000'000;
    return fmt::format("600.{:07}{:09}", ::getpid(), nonce);
  }();
  return time;
}

std::string threadStacks(pid_t pid) {
  RunResult r = run({"gdb", "-p", std::to_string(pid), "-batch", "-nx", "-ex", "set pagination off", "-ex",
                     "thread apply all bt"},
                    {.timeout = 60s});
  // A gdb killed at the timeout has status 137, not a negative one, so the frames it printed until
  // then are still returned.
  if (r.status < 0) return "";
  std::string stacks;
  // Keep the thread and frame lines, drop gdb's chatter.
  size_t pos = 0;
  while (pos < r.out.size()) {
    size_t eol = r.out.find('\n', pos);
    if (eol == std::string::npos) eol = r.out.size();
    std::string_view line(r.out.data() + pos, eol - pos);
    if (line.starts_with("Thread ") || line.starts_with("#")) stacks.append(line).push_back('\n');
    pos = eol + 1;
  }
  return stacks;
}

std::vector<pid_t> processesMentioning(const std::string& text) {
  std::vector<pid_t> out;
  const pid_t self = ::getpid();
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    if (!isNumber(name)) continue;
    const pid_t pid = static_cast<pid_t>(std::stol(name));
    if (pid == self) continue;
    std::string cmdline = readFile("/proc/" + name + "/cmdline");
    // The kernel separates arguments with NUL bytes. With blanks in their place, a text such as
    // "sleep 600.5" can match across two arguments.
    std::replace(cmdline.begin(), cmdline.end(), '\0', ' ');
    if (cmdline.find(text) != std::string::npos) out.push_back(pid);
  }
  std::sort(out.begin(), out.end());
  return out;
}

std::vector<pid_t> childrenOf(pid_t pid) {
  std::vector<pid_t> out;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    if (!isNumber(name)) continue;
    const pid_t child = static_cast<pid_t>(std::stol(name));
    if (parentOf(child) == pid) out.push_back(child);
  }
  std::sort(out.begin(), out.end());
  return out;
}

std::vector<pid_t> descendantsOf(pid_t pid) {
  std::vector<pid_t> out = childrenOf(pid);
  // The vector is also the work queue and grows during the walk, so it must be indexed: push_back
  // may invalidate iterators. If 10 has children 11 and 12, and 11 has child 13, the result is 11,
  // 12, 13.
  for (size_t i = 0; i < out.size(); ++i) {
    for (pid_t grandchild : childrenOf(out[i])) out.push_back(grandchild);
  }
  return out;
}

std::string processName(pid_t pid) {
  // The kernel ends comm with a newline, which would break comparisons with a plain name.
  std::string comm = readFile("/proc/" + std::to_string(pid) + "/comm");
  while (!comm.empty() && comm.back() == '\n') comm.pop_back();
  return comm;
}

char processState(pid_t pid) {
  const std::string stat = readFile("/proc/" + std::to_string(pid) + "/stat");
  const size_t paren = stat.rfind(')');
  // The state letter follows the last ')' and one blank.
  return paren == std::string::npos || paren + 2 >= stat.size() ? '?' : stat[paren + 2];
}

bool waitForState(const std::vector<pid_t>& pids, char state, std::chrono::milliseconds timeout,
                  bool orGone) {
  const auto deadline = Clock::now() + timeout;
  while (true) {
    // The states are read before the deadline is checked, so even a zero timeout gets one full
    // look. An empty list succeeds at once.
    bool all = true;
    for (pid_t pid : pids) {
      const char s = processState(pid);
      // A zombie counts as gone here: it has exited and just waits for its parent to collect it.
      if (s != state && !(orGone && (s == '?' || s == 'Z'))) all = false;
    }
    if (all) return true;
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(10ms);
  }
}

std::optional<ProcStatus> readProcStatus(pid_t pid) {
  const std::string status = readFile("/proc/" + std::to_string(pid) + "/status");
  if (status.empty()) return std::nullopt;
  ProcStatus out;
  bool threads = false;
  size_t pos = 0;
  while (pos < status.size()) {
    size_t eol = status.find('\n', pos);
    if (eol == std::string::npos) eol = status.size();
    const std::string line = status.substr(pos, eol - pos);
    if (line.starts_with("Threads:")) {
      // The 8 skips "Threads:", and strtol skips the blanks or tab that follow.
      out.threads = static_cast<int>(std::strtol(line.c_str() + 8, nullptr, 10));
      threads = true;
    } else if (line.starts_with("VmRSS:")) {
      out.vmRSSKiB = std::strtoll(line.c_str() + 6, nullptr, 10);
    }
    pos = eol + 1;
  }
  // Without a thread count the text is unusable. A missing VmRSS line is accepted and leaves 0,
  // since a zombie has no memory to report.
  if (!threads) return std::nullopt;
  return out;
}

bool waitUntilNoProcessMentions(const std::string& text, std::chrono::milliseconds timeout) {
  auto deadline = Clock::now() + timeout;
  // Each round is a new scan of /proc, so a matching process that starts during the wait prolongs
  // it.
  while (!processesMentioning(text).empty()) {
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(50ms);
  }
  return true;
}

}  // namespace brenvik::e2e
