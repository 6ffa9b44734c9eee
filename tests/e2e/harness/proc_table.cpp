#include "harness/proc_table.h"

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <thread>

#include "harness/process.h"
#include "harness/temp_dir.h"

namespace brenvik::e2e {

using Clock = std::chrono::steady_clock;

std::string threadStacks(pid_t pid) {
  RunResult r = run({"gdb", "-p", std::to_string(pid), "-batch", "-nx", "-ex", "set pagination off", "-ex",
                     "thread apply all bt"},
                    {.timeout = 60s});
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
    if (name.empty() || !std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; }))
      continue;
    const pid_t pid = static_cast<pid_t>(std::stol(name));
    if (pid == self) continue;
    std::string cmdline = readFile("/proc/" + name + "/cmdline");
    std::replace(cmdline.begin(), cmdline.end(), '\0', ' ');
    if (cmdline.find(text) != std::string::npos) out.push_back(pid);
  }
  std::sort(out.begin(), out.end());
  return out;
}

bool waitUntilNoProcessMentions(const std::string& text, std::chrono::milliseconds timeout) {
  auto deadline = Clock::now() + timeout;
  while (!processesMentioning(text).empty()) {
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(50ms);
  }
  return true;
}

}  // namespace brenvik::e2e
