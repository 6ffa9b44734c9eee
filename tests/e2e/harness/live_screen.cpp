#include "harness/live_screen.h"

#include <fmt/format.h>

#include <regex>
#include <thread>

namespace brenvik::e2e {

std::optional<long long> numberIn(const std::string& text, const std::string& pattern) {
  std::smatch m;
  if (!std::regex_search(text, m, std::regex(pattern))) return std::nullopt;
  std::string digits = m[1];
  std::erase(digits, ',');
  return std::stoll(digits);
}

std::optional<long long> requestsShown(const std::string& screen) {
  return numberIn(screen, R"(Requests  : ([0-9,]+))");
}

Result<std::string> waitForRequests(const Tmux& tmux, long long want, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  std::string screen;
  while (std::chrono::steady_clock::now() < deadline) {
    screen = tmux.capture();
    const auto shown = requestsShown(screen);
    if (shown && *shown == want) return screen;
    if (shown && *shown > want) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return fail(fmt::format("LIVE did not reach {} requests; last screen:\n{}", want, screen));
}

}  // namespace brenvik::e2e
