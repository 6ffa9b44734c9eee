/*
 * Sends a repeating cycle of requests from a background thread and counts the answers by status
 * class. The thread updates atomic counters that served() and waitForServed() can read while it
 * runs; stop() ends and joins it, and the destructor calls stop().
 */
#include "harness/traffic.h"

#include "harness/net.h"

namespace brenvik::e2e {

using Clock = std::chrono::steady_clock;

Traffic::Traffic(int port, std::chrono::milliseconds interval, long long limit)
    : thread_([this, port, interval, limit] { loop(port, interval, limit); }) {}

Traffic::~Traffic() { stop(); }

void Traffic::loop(int port, std::chrono::milliseconds interval, long long limit) {
  HTTPClient client(port);
  auto next = Clock::now();
  for (long long i = 0; i < limit && !stopping_; ++i) {
    const MixRequest& m = kRequestMix[static_cast<size_t>(i) % kRequestMix.size()];
    HTTPRequest request;
    request.host = m.host;
    request.path = m.path;
    auto status = client.send(request);
    if (status && *status >= 200 && *status < 600) {
      // The class is the index: 404 / 100 gives 4.
      byClass_[static_cast<size_t>(*status / 100)].fetch_add(1);
      total_.fetch_add(1);
    } else {
      failures_.fetch_add(1);
    }
    // Advances from the schedule, not from the current time, so after a slow request the following
    // ones go out without a pause until the schedule is caught up.
    next += interval;
    while (!stopping_ && Clock::now() < next) std::this_thread::sleep_for(std::min(interval, 10ms));
  }
}

ServedCounts Traffic::served() const {
  ServedCounts c;
  c.total = total_.load();
  for (size_t i = 0; i < c.byClass.size(); ++i) c.byClass[i] = byClass_[i].load();
  c.failures = failures_.load();
  return c;
}

ServedCounts Traffic::stop() {
  stopping_ = true;
  if (thread_.joinable()) thread_.join();
  return served();
}

bool Traffic::waitForServed(long long n, std::chrono::milliseconds timeout) const {
  const auto deadline = Clock::now() + timeout;
  while (total_.load() < n) {
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

// Walks the mix in the same order as loop(), so the result is what n requests give when each is
// answered with its listed status.
ServedCounts mixCounts(long long n) {
  ServedCounts c;
  for (long long i = 0; i < n; ++i) {
    c.byClass[static_cast<size_t>(kRequestMix[static_cast<size_t>(i) % kRequestMix.size()].status / 100)]++;
  }
  c.total = n;
  return c;
}

}  // namespace brenvik::e2e
