#pragma once

#include <string>

namespace brenvik::e2e {

// The fields of one access-log line that the tests vary.
struct AccessLine {
  double ts = 0;  // seconds since the epoch
  std::string host = "localhost";
  std::string uri = "/";
  std::string ip = "127.0.0.1";  // remote_ip and client_ip
  int status = 200;
  long long size = 0;
  double durationSeconds = 0.002240693;
};

// The line as Caddy's JSON access log writes it, newline included.
std::string caddyLine(const AccessLine& line);

}  // namespace brenvik::e2e
