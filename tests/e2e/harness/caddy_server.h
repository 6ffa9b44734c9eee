#pragma once

#include <memory>
#include <string>
#include <vector>

#include "core/error.h"
#include "harness/net.h"
#include "harness/process.h"
#include "harness/temp_dir.h"

namespace brenvik::e2e {

struct CaddyOptions {
  // The JSON access log; empty: access.log in the server's own temp dir.
  std::string logPath;
  // Site names; each becomes a block "http://NAME" logging to logPath.
  std::vector<std::string> hosts{"a.test", "b.test", "c.test"};
  std::string rollSize = "1MiB";
  int rollKeep = 5;
  // Create an empty log before Caddy starts (Caddy itself creates it only on
  // the first logged request), so `tail -F` follows it with inotify.
  bool createLog = true;
};

// A Caddy 2 on 127.0.0.1 (admin off, auto_https off) with one site block per
// host, all writing one JSON access log. Every site answers:
//   /ok 200, /moved 301, /missing 404, /fail 500,
//   /status/N for N in 200 201 204 206 301 302 304 400 401 403 404 418 429 500 502 503,
//   /files/NAME from addFile() (file_server), anything else 200.
// Stopped with SIGTERM by pid on destruction.
class CaddyServer {
 public:
  static Result<CaddyServer> start(const CaddyOptions& options = {});
  static Result<CaddyServer> start(const std::string& logPath,
                                   const std::vector<std::string>& hosts = {"a.test", "b.test", "c.test"});

  CaddyServer(CaddyServer&&) noexcept = default;
  CaddyServer& operator=(CaddyServer&&) noexcept = default;
  ~CaddyServer() = default;

  int port() const { return port_; }
  const std::string& logPath() const { return logPath_; }
  pid_t pid() const { return caddy_.pid(); }
  // Caddy's own output (not the access log), for failure messages.
  std::string output() const;
  const TempDir& dir() const { return dir_; }

  // Sends n GET requests for path with Host: host over one keep-alive
  // connection; an error when a request fails (any HTTP status is fine).
  Status request(const std::string& host, const std::string& path, int n = 1);
  // One request; its HTTP status.
  Result<int> get(const std::string& host, const std::string& path);
  Result<int> send(const HTTPRequest& request);
  // Makes WWW/NAME of `size` bytes, served as /files/NAME.
  Status addFile(const std::string& name, size_t size);
  // Lines in the current access log.
  size_t logLines() const { return countLines(logPath_); }
  // Waits until the current access log has at least n lines.
  bool waitForLogLines(size_t n, std::chrono::milliseconds timeout = 10s) const;
  // Stops Caddy now (SIGTERM, then SIGKILL); returns its status.
  int stop();

 private:
  CaddyServer() = default;

  TempDir dir_{"brenvik-e2e-caddy-"};
  Process caddy_;
  int port_ = 0;
  std::string logPath_;
  std::unique_ptr<HTTPClient> client_;
};

}  // namespace brenvik::e2e
