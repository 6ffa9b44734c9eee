/*
 * Writes a Caddyfile for a set of test sites, runs `caddy` on a free loopback port and sends HTTP
 * requests to it. start() retries on a new port until the probe site answers, and only then
 * creates the keep-alive client that send(), get() and request() share. Without that client, as
 * after stop(), send() returns an error. The config, Caddy's own state and output, and the served
 * files live in the server's temp directory.
 */
#include "harness/caddy_server.h"

#include <sys/stat.h>

#include <thread>

#include <fmt/format.h>

namespace brenvik::e2e {
namespace {

constexpr int kStatuses[] = {200, 201, 204, 206, 301, 302, 304, 400, 401, 403, 404, 418, 429, 500, 502, 503};

std::string caddyfile(const CaddyOptions& o, int port, const std::string& logPath, const std::string& www,
                      const std::string& probeToken) {
  std::string c = fmt::format(
      "{{\n"
      "\tadmin off\n"
      "\tauto_https off\n"
      "\thttp_port {}\n"
      "\tdefault_bind 127.0.0.1\n"
      "}}\n",
      port);
  // Readiness probe: answers with this server's own directory, so a port
  // taken by another program is told apart. Not logged.
  c += fmt::format("\nhttp://harness-probe.invalid {{\n\trespond * \"{}\" 200\n}}\n", probeToken);
  for (const auto& host : o.hosts) {
    // Doubled braces are fmt's escape for literal ones. handle_path strips the /files prefix, so
    // /files/a.bin is read from a.bin in www, where addFile() puts it.
    c += fmt::format(
        "\nhttp://{host} {{\n"
        "\tlog {{\n"
        "\t\toutput file {log} {{\n"
        "\t\t\troll_size {size}\n"
        "\t\t\troll_keep {keep}\n"
        "\t\t}}\n"
        "\t\tformat json\n"
        "\t}}\n"
        "\thandle_path /files/* {{\n"
        "\t\troot * {www}\n"
        "\t\tfile_server\n"
        "\t}}\n"
        "\trespond /ok \"ok\" 200\n"
        "\trespond /moved 301\n"
        "\trespond /missing \"not found\" 404\n"
        "\trespond /fail \"failed\" 500\n",
        fmt::arg("host", host), fmt::arg("log", logPath), fmt::arg("size", o.rollSize),
        fmt::arg("keep", o.rollKeep), fmt::arg("www", www));
    // The one argument is used three times: 404 gives `respond /status/404 "status 404" 404`.
    for (int s : kStatuses) c += fmt::format("\trespond /status/{0} \"status {0}\" {0}\n", s);
    c += fmt::format("\trespond \"hello from {}\" 200\n}}\n", host);
  }
  return c;
}

}  // namespace

Result<CaddyServer> CaddyServer::start(const std::string& logPath, const std::vector<std::string>& hosts) {
  CaddyOptions o;
  o.logPath = logPath;
  o.hosts = hosts;
  return start(o);
}

Result<CaddyServer> CaddyServer::start(const CaddyOptions& o) {
  CaddyServer s;
  s.logPath_ = o.logPath.empty() ? s.dir_.file("access.log") : o.logPath;
  std::string www = s.dir_.file("www");
  for (const char* sub : {"www", "home", "data", "config", "cache"}) ::mkdir(s.dir_.file(sub).c_str(), 0755);
  // A log that already exists is left as it is, so its earlier lines still count in logLines().
  if (o.createLog && !fileExists(s.logPath_) && !writeFile(s.logPath_, "", 0644))
    return fail("create " + s.logPath_);
  // Keeps Caddy's config and storage in the temp directory instead of the user's own.
  EnvOverrides env{.set = {{"HOME", s.dir_.file("home")},
                           {"XDG_DATA_HOME", s.dir_.file("data")},
                           {"XDG_CONFIG_HOME", s.dir_.file("config")},
                           {"XDG_CACHE_HOME", s.dir_.file("cache")}}};
  std::string config = s.dir_.file("Caddyfile");
  std::string lastOutput;
  // freePort() releases the port before Caddy binds it, so another program can get there first.
  // Each attempt therefore draws a new port and rewrites the Caddyfile with it.
  for (int attempt = 0; attempt < 5; ++attempt) {
    s.port_ = freePort();
    if (!writeFile(config, caddyfile(o, s.port_, s.logPath_, www, s.dir_.path())))
      return fail("write Caddyfile");
    auto proc = Process::spawn({"caddy", "run", "--config", config, "--adapter", "caddyfile"},
                               {.env = env,
                                .stdoutPath = s.dir_.file("caddy.out"),
                                .stderrPath = s.dir_.file("caddy.out"),
                                .cwd = s.dir_.path()});
    if (!proc) return std::unexpected(proc.error());
    s.caddy_ = std::move(*proc);
    // A Caddy that cannot bind its port exits; a slow start is waited for.
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (s.caddy_.running() && std::chrono::steady_clock::now() < deadline) {
      if (waitForTCP(s.port_, 20ms)) {
        HTTPClient probe(s.port_);
        auto st = probe.send({.host = "harness-probe.invalid", .path = "/"});
        // An open port proves only that something listens. The body has to be this server's temp
        // directory path before the port counts as ours.
        if (st && *st == 200 && probe.lastBody() == s.dir_.path()) {
          s.client_ = std::make_unique<HTTPClient>(s.port_);
          return s;
        }
        std::this_thread::sleep_for(20ms);
      }
    }
    // Read before the next attempt, which sends its output to the same caddy.out; the last one
    // ends up in the error.
    lastOutput = s.output();
    s.caddy_.stop(SIGTERM, 2s);
  }
  return fail("caddy did not start: " + lastOutput);
}

std::string CaddyServer::output() const { return readFile(dir_.file("caddy.out")); }

Result<int> CaddyServer::send(const HTTPRequest& request) {
  if (!client_) return fail("caddy is not running");
  return client_->send(request);
}

Result<int> CaddyServer::get(const std::string& host, const std::string& path) {
  return send({.host = host, .path = path});
}

Status CaddyServer::request(const std::string& host, const std::string& path, int n) {
  for (int i = 0; i < n; ++i) {
    auto r = get(host, path);
    // Stops at the first failure and numbers it from 1, as in "request 3 of 5".
    if (!r)
      return std::unexpected(
          Error::wrap(fmt::format("request {} of {} to {}{}", i + 1, n, host, path), r.error()));
  }
  return {};
}

Status CaddyServer::addFile(const std::string& name, size_t size) {
  if (!writeFile(dir_.file("www/" + name), std::string(size, 'x'))) return fail("write www/" + name);
  return {};
}

bool CaddyServer::waitForLogLines(size_t n, std::chrono::milliseconds timeout) const {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  // Counts before looking at the clock, so even a zero timeout gets one check. Only the file at
  // logPath_ is counted, so lines rolled out of it no longer help to reach n.
  while (logLines() < n) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

int CaddyServer::stop() {
  // Closes the keep-alive connection first; from here on send() fails with "caddy is not running".
  client_.reset();
  return caddy_.stop(SIGTERM, 5s);
}

}  // namespace brenvik::e2e
