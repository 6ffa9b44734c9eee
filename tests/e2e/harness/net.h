#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "core/error.h"
#include "harness/durations.h"

namespace brenvik::e2e {

// A TCP port on 127.0.0.1 that was free a moment ago (bound and released),
// drawn at random below the ephemeral range. Each call returns a different
// port within one test program; another program may still take it before
// the caller binds it, so servers check that the one answering is theirs
// and start again on another port otherwise.
int freePort();

// A TCP port on 127.0.0.1 where nothing listens for as long as this lives
// (for "connection refused"): it stays bound, so no other program takes it.
class ClosedPort {
 public:
  ClosedPort();
  ~ClosedPort();
  ClosedPort(const ClosedPort&) = delete;
  ClosedPort& operator=(const ClosedPort&) = delete;

  // -1 when no port could be bound.
  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = -1;
};

// Polls until a TCP connect to 127.0.0.1:port succeeds, up to `timeout`.
bool waitForTCP(int port, std::chrono::milliseconds timeout = 10s);

// One TCP connect to 127.0.0.1:port that gives up after `timeout` (a
// blocking connect whose SYN is dropped waits minutes): true when it
// completed in time.
bool tcpConnectsWithin(int port, std::chrono::milliseconds timeout);

// One HTTP/1.1 request as the harness client sends it.
struct HTTPRequest {
  std::string host;  // sent as the Host header
  std::string path = "/";
  std::string method = "GET";
  std::vector<std::string> headers;  // extra "Name: value" lines
};

// A small HTTP/1.1 client over one keep-alive connection to 127.0.0.1:port.
// Responses are read by Content-Length (or chunked); one request at a time.
class HTTPClient {
 public:
  explicit HTTPClient(int port) : port_(port) {}
  ~HTTPClient();
  HTTPClient(const HTTPClient&) = delete;
  HTTPClient& operator=(const HTTPClient&) = delete;

  // Sends the request and returns the response status, reconnecting once if
  // the server closed the connection in between.
  Result<int> send(const HTTPRequest& request);
  // The body of the last response (chunked bodies joined).
  const std::string& lastBody() const { return body_; }

 private:
  Status connect();
  Result<int> exchange(const std::string& wire, bool head);
  void closeConn();

  int port_;
  int fd_ = -1;
  std::string buffer_;
  std::string body_;
};

}  // namespace brenvik::e2e
