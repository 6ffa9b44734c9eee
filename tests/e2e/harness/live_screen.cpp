/*
 * Reads figures off captured dashboard text with regular expressions and compares them with
 * expected values. waitForRequests() polls the screen through requestsShown(), while
 * withinLatencyError() judges a figure that latencyShown() has converted to milliseconds.
 */
#include "harness/live_screen.h"

#include <fmt/format.h>

#include <cmath>
#include <regex>
#include <thread>

namespace brenvik::e2e {

std::optional<long long> numberIn(const std::string& text, const std::string& pattern) {
  std::smatch m;
  if (!std::regex_search(text, m, std::regex(pattern))) return std::nullopt;
  std::string digits = m[1];
  // Without this, stoll would stop at the first comma and read "1,234" as 1.
  std::erase(digits, ',');
  return std::stoll(digits);
}

std::optional<long long> requestsShown(const std::string& screen) {
  return numberIn(screen, R"(Requests  : ([0-9,]+))");
}

std::optional<LatencyShown> latencyShown(const std::string& screen) {
  static const std::string figure = R"(([0-9.]+(?:ms|s)|-))";
  std::smatch m;
  if (!std::regex_search(screen, m,
                         std::regex("LATENCY  p50 " + figure + "  p90 " + figure + "  p99 " + figure +
                                    "  max " + figure + "  5xx p99 " + figure)))
    return std::nullopt;
  const auto ms = [&](int group) -> std::optional<double> {
    const std::string text = m[group];
    if (text == "-") return std::nullopt;
    // Tested before plain seconds, since both units end in "s": "1.23ms" gives 1.23 and "1.5s"
    // gives 1500.
    if (text.ends_with("ms")) return std::stod(text.substr(0, text.size() - 2));
    return std::stod(text.substr(0, text.size() - 1)) * 1000;
  };
  return LatencyShown{ms(1), ms(2), ms(3), ms(4), ms(5)};
}

bool withinLatencyError(double shownMs, double exactMs) {
  // For 250 ms shown against 252 ms exact, 2.52 + 0.05 is allowed and the difference of 2 passes.
  // The 1e-9 absorbs floating-point noise at the boundary.
  const double digit = shownMs < 10 ? 0.005 : shownMs < 1000 ? 0.05 : 5;
  return std::abs(shownMs - exactMs) <= exactMs * 0.01 + digit + 1e-9;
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
