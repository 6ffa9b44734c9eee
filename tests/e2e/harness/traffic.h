#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "harness/durations.h"

namespace brenvik::e2e {

// What a run of traffic got back, by status class.
struct ServedCounts {
  long long total = 0;
  std::array<long long, 6> byClass{};  // [2] = 2xx ... [5] = 5xx
  long long failures = 0;              // requests that got no response

  long long ofClass(int hundreds) const { return byClass.at(static_cast<size_t>(hundreds)); }
};

// One request of the mix: site, path and the status Caddy answers with.
struct MixRequest {
  const char* host;
  const char* path;
  int status;
};

// The mix, in the order it is sent (round robin): 2 of 2xx, 1 each of 3xx,
// 4xx and 5xx in every 5 requests, over the three harness sites.
inline constexpr std::array<MixRequest, 5> kRequestMix{{
    {"a.test", "/ok", 200},
    {"b.test", "/missing", 404},
    {"c.test", "/fail", 500},
    {"a.test", "/moved", 301},
    {"b.test", "/status/204", 204},
}};

// A steady stream of the known mix to the harness Caddy on 127.0.0.1:port,
// one request every `interval` on a keep-alive connection of its own, from
// construction until stop() (or destruction) or `limit` requests, whichever
// comes first. Every response is counted; Caddy logs each of them, so the
// count is what a follower of its access log must see.
class Traffic {
 public:
  Traffic(int port, std::chrono::milliseconds interval = 50ms, long long limit = 100000);
  ~Traffic();
  Traffic(const Traffic&) = delete;
  Traffic& operator=(const Traffic&) = delete;

  // Counts so far.
  ServedCounts served() const;
  // Stops sending (waits for the request in flight) and returns the counts.
  ServedCounts stop();
  // Polls until at least n responses came back; false after the timeout.
  bool waitForServed(long long n, std::chrono::milliseconds timeout = 30s) const;

 private:
  void loop(int port, std::chrono::milliseconds interval, long long limit);

  std::atomic<bool> stopping_{false};
  // The counts; they agree with each other once stopped.
  std::array<std::atomic<long long>, 6> byClass_{};
  std::atomic<long long> failures_{0};
  std::atomic<long long> total_{0};
  std::thread thread_;
};

// The counts of n requests of the mix, as Traffic would send them from its
// start.
ServedCounts mixCounts(long long n);

}  // namespace brenvik::e2e
