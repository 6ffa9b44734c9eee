#pragma once

// Shared pieces of the aggregation tests: Caddy-shaped log lines built from
// known values, an independent count of those values, a reader of the
// script's reports, and running the script locally under a chosen awk.

#include <gtest/gtest.h>
#include <pwd.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "host/aggregation_script.h"
#include "host/report_text.h"
#include "parser/duration_histogram.h"

namespace aggtest {

// One request as the log line states it.
struct Req {
  std::string ts;                   // the "ts" text as written
  std::optional<int> status = 200;  // absent when nullopt
  std::int64_t size = 0;
  std::string host = "a.test";
  std::string ip = "127.0.0.1";
  std::string method = "GET";
  std::string uri = "/";
  std::string duration = "0.0005";
  std::string clientIP = "";  // "client_ip" (Caddy behind trusted proxies); absent when empty
};

// A line shaped like Caddy's JSON access log (see the fixtures of real lines).
inline std::string caddyLine(const Req& r) {
  std::string line = "{\"level\":\"info\",\"ts\":" + r.ts +
                     ",\"logger\":\"http.log.access.log0\",\"msg\":\"handled request\","
                     "\"request\":{\"remote_ip\":\"" +
                     r.ip + "\",\"remote_port\":\"35824\"" +
                     (r.clientIP.empty() ? "" : ",\"client_ip\":\"" + r.clientIP + "\"") +
                     ",\"proto\":\"HTTP/1.1\",\"method\":\"" + r.method + "\",\"host\":\"" + r.host +
                     "\",\"uri\":\"" + r.uri +
                     "\",\"headers\":{\"User-Agent\":[\"Mozilla/5.0 \\\"quoted\\\" \\\\x\"],"
                     "\"Accept\":[\"*/*\"]}},\"user_id\":\"\",\"duration\":" +
                     r.duration + ",\"size\":" + std::to_string(r.size);
  if (r.status) line += ",\"status\":" + std::to_string(*r.status);
  line += ",\"resp_headers\":{\"Server\":[\"Caddy\"],\"Etag\":[\"\\\"tqd3yd1g\\\"\"]}}\n";
  return line;
}

struct HourCount {
  std::int64_t requests = 0, bytes = 0, s2 = 0, s3 = 0, s4 = 0, s5 = 0;
  std::int64_t clientIPs = 0;  // ranked by client_ip
  bool operator==(const HourCount&) const = default;
};

using Counts = std::map<std::string, std::int64_t>;
// Per hour and duration bucket: the requests, and of them the 5xx answers.
using Latency = std::map<std::int64_t, std::map<int, std::pair<std::int64_t, std::int64_t>>>;

// What a set of reports says, summed; or what a set of requests should give.
struct Summary {
  int reports = 0;
  std::map<std::int64_t, HourCount> hours;
  std::map<std::int64_t, Counts> hostsByHour, ipsByHour;
  Counts hosts;
  Counts ips;
  std::vector<std::string> errors;  // the lines as printed
  Latency latency;
  std::int64_t requests = 0, bytes = 0;
  double duration = 0;
  bool done = false;                // the job's "DONE" came
  std::vector<std::string> failed;  // its "FAILED" records, without the word
};

inline Summary expectedOf(const std::vector<Req>& reqs) {
  Summary s;
  s.reports = 1;
  for (const Req& r : reqs) {
    const double t = std::stod(r.ts);
    const auto hour = static_cast<std::int64_t>(std::floor(t / 3600)) * 3600;
    const int st = r.status.value_or(0);
    HourCount& h = s.hours[hour];
    ++h.requests;
    h.bytes += r.size;
    if (st >= 500)
      ++h.s5;
    else if (st >= 400)
      ++h.s4;
    else if (st >= 300)
      ++h.s3;
    else if (st >= 200)
      ++h.s2;
    const std::string& ip = r.clientIP.empty() ? r.ip : r.clientIP;
    if (!r.clientIP.empty()) ++h.clientIPs;
    ++s.hosts[r.host];
    ++s.ips[ip];
    ++s.hostsByHour[hour][r.host];
    ++s.ipsByHour[hour][ip];
    ++s.requests;
    s.bytes += r.size;
    s.duration += std::stod(r.duration);
    auto& bucket = s.latency[hour][brenvik::parser::DurationHistogram::indexOf(std::stod(r.duration))];
    ++bucket.first;
    if (st >= 500) ++bucket.second;
    if (st >= 400) {
      s.errors.push_back(r.ts + "\t" + std::to_string(st) + "\t" + r.method + "\t" + r.uri + "\t" + r.host +
                         "\t" + ip);
    }
  }
  return s;
}

inline std::vector<std::string> splitLines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// Sums concatenated reports the way the dashboard's parser merges them.
inline Summary readReports(const std::string& text) {
  Summary s;
  std::string section;
  std::int64_t rankingHour = 0;
  for (const std::string& line : splitLines(text)) {
    if (line == "BUCKETS" || line == "HOSTS" || line == "IPS" || line == "LATENCY" || line == "PATHS" ||
        line == "ERRORPATHS" || line == "ERRORS") {
      section = line;
      if (line == "BUCKETS") ++s.reports;
      continue;
    }
    if (line == "DONE") {
      s.done = true;
      continue;
    }
    if (line.rfind("FAILED ", 0) == 0) {
      s.failed.push_back(line.substr(7));
      continue;
    }
    if (line.empty() || line[0] == '#') continue;
    std::istringstream f(line);
    if (section == "BUCKETS") {
      std::int64_t hour;
      HourCount c;
      double d = 0;
      f >> hour >> c.requests >> c.bytes >> c.s2 >> c.s3 >> c.s4 >> c.s5 >> d >> c.clientIPs;
      HourCount& h = s.hours[hour];
      h.clientIPs += c.clientIPs;
      h.requests += c.requests, h.bytes += c.bytes, h.s2 += c.s2, h.s3 += c.s3, h.s4 += c.s4, h.s5 += c.s5;
      s.requests += c.requests, s.bytes += c.bytes, s.duration += d;
    } else if (section == "HOSTS" || section == "IPS") {
      // "hour count name", the hour "=" when it is the row before's.
      std::int64_t n;
      std::string hourText, name;
      f >> hourText >> n;
      if (hourText != "=") rankingHour = std::stoll(hourText);
      const std::int64_t hour = rankingHour;
      f.get();
      std::getline(f, name);
      (section == "HOSTS" ? s.hosts : s.ips)[name] += n;
      (section == "HOSTS" ? s.hostsByHour : s.ipsByHour)[hour][name] += n;
    } else if (section == "LATENCY") {
      // "hour token...": "[gap:]count[/count5xx]", the gap 1 when left out.
      std::int64_t hour;
      f >> hour;
      int index = 0;
      for (std::string token; f >> token;) {
        const auto colon = token.find(':');
        index += colon == std::string::npos ? 1 : std::stoi(token.substr(0, colon));
        const std::string rest = colon == std::string::npos ? token : token.substr(colon + 1);
        const auto slash = rest.find('/');
        auto& bucket = s.latency[hour][index];
        bucket.first += std::stoll(rest.substr(0, slash));
        if (slash != std::string::npos) bucket.second += std::stoll(rest.substr(slash + 1));
      }
    } else if (section == "ERRORS") {
      s.errors.push_back(line);
    }
  }
  return s;
}

inline void writeFile(const std::filesystem::path& p, const std::string& text) {
  std::ofstream(p, std::ios::binary) << text;
}

inline void appendFile(const std::filesystem::path& p, const std::string& text) {
  std::ofstream(p, std::ios::binary | std::ios::app) << text;
}

inline std::string readFile(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

inline std::string linesOf(const std::vector<Req>& reqs) {
  std::string text;
  for (const Req& r : reqs) text += caddyLine(r);
  return text;
}

// Runs a shell command, returns its standard output.
inline std::string runShell(const std::string& command) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (!p) return out;
  char buf[65536];
  for (std::size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
  pclose(p);
  return out;
}

// The key the script makes on the host for a listed file: every byte that
// is not an ASCII letter or digit becomes "_".
inline std::string hostKey(const std::string& path) {
  std::string key = path;
  for (char& c : key) {
    if (!std::isalnum(static_cast<unsigned char>(c)) || static_cast<unsigned char>(c) > 127) c = '_';
  }
  return key;
}

// The cache directory of the user running the tests, and the cache the
// script makes there for a listed file.
inline std::string cacheDir() { return brenvik::host::cacheDirectory(static_cast<long>(::getuid())); }

inline std::string rotatedCache(const std::string& path) {
  return cacheDir() + "/" + std::string(brenvik::host::kCacheVersion) + "-" + hostKey(path) + ".cache";
}

inline std::string liveCache(const std::string& path) {
  return cacheDir() + "/" + brenvik::host::deriveAggregationPaths(path, 1).cacheName;
}

// The name a cache has on a host without gzip, where caches are plain text:
// a "p" after the version.
inline std::string plainTwin(const std::string& cache) {
  const std::string version(brenvik::host::kCacheVersion);
  const std::size_t at = cache.rfind("/" + version + "-");
  if (at == std::string::npos) return cache;
  return cache.substr(0, at + 1 + version.size()) + "p" + cache.substr(at + 1 + version.size());
}

// The cache of a host choice's report of the file.
inline std::string choiceCache(const std::string& path, const brenvik::host::HostChoice& choice) {
  return cacheDir() + "/" + std::string(brenvik::host::kCacheVersion) + "-" +
         brenvik::host::choiceKey(choice) + "-" + hostKey(path) + ".cache";
}

inline bool hasAwk(const std::string& awk) {
  return std::system(("echo | " + awk + " '{}' >/dev/null 2>&1").c_str()) == 0;
}

// The shells and awks a host may run the script with.
inline constexpr const char* kShells[] = {"dash", "busybox sh", "bash"};
inline constexpr const char* kAwks[] = {"mawk", "gawk", "busybox awk"};

inline bool hasShell(const std::string& shell) {
  return std::system((shell + " -c : >/dev/null 2>&1").c_str()) == 0;
}

// The job's output as the client reads it: a gzip stream inflated, other
// output as it is; a stream that does not inflate fails the test.
inline std::string decoded(std::string out) {
  auto text = brenvik::host::reportText(std::move(out));
  if (!text) {
    ADD_FAILURE() << text.error().what();
    return {};
  }
  return std::move(*text);
}

// `text` as one gzip member, as the job caches a report on a host with gzip.
inline std::string gzipped(const std::string& text) {
  char tmpl[] = "/tmp/aggtest-gz.XXXXXX";
  const int fd = mkstemp(tmpl);
  if (fd < 0) return {};
  ::close(fd);
  writeFile(tmpl, text);
  std::string out = runShell(std::string("gzip -1 -n -c < '") + tmpl + "'");
  std::filesystem::remove(tmpl);
  return out;
}

// A cache as text: its first line when it is the live log's marker, then
// its reports inflated.
inline std::string cacheText(const std::string& cache) {
  const std::string c = readFile(cache);
  const std::size_t first = c.rfind("# ", 0) == 0 ? c.find('\n') + 1 : 0;
  return c.substr(0, first) + decoded(c.substr(first));
}

// Runs a script file under a shell, returns its standard output.
inline std::string runScript(const std::string& shell, const std::string& script) {
  return runShell(shell + " '" + script + "' 2>/dev/null");
}

// A command's words as one test name: "busybox sh" gives "busyboxsh".
inline std::string wordsName(std::string_view command) {
  std::string name;
  for (char c : command) {
    if (std::isalnum(static_cast<unsigned char>(c))) name += c;
  }
  return name;
}

// A fresh directory for one test's logs (its name does not start with
// "brenvik_", so the script's cleanup never touches it), removed with every
// /tmp file the test lists in `owned`.
class LogDir {
 public:
  LogDir() {
    char tmpl[] = "/tmp/aggtest.XXXXXX";
    dir_ = mkdtemp(tmpl);
  }
  ~LogDir() {
    std::error_code ec;
    for (const auto& f : owned) {
      std::filesystem::remove(f, ec);
      std::filesystem::remove(plainTwin(f), ec);
    }
    std::filesystem::remove_all(dir_, ec);
  }
  LogDir(const LogDir&) = delete;
  LogDir& operator=(const LogDir&) = delete;
  std::string path(const std::string& name) const { return dir_ + "/" + name; }
  const std::string& dir() const { return dir_; }
  std::vector<std::string> owned;

 private:
  std::string dir_;
};

// A time of day in a fixed past day, as Caddy writes it.
inline std::string tsAt(std::int64_t secondsAfter, const char* fraction = ".123456") {
  return std::to_string(1766260000 + secondsAfter) + fraction;
}

// A throwaway account (no home, no password, /bin/sh), removed with its
// cache directory; only root can make one.
class TestUser {
 public:
  TestUser() {
    static std::atomic<int> serial{0};
    name_ = "bvk" + std::to_string(::getpid()) + "x" + std::to_string(serial++);
    if (std::system(("useradd -M -p '*' -s /bin/sh -U '" + name_ + "' 2>/dev/null").c_str()) != 0) return;
    if (const passwd* pw = ::getpwnam(name_.c_str())) {
      uid_ = static_cast<long>(pw->pw_uid);
      gid_ = static_cast<long>(pw->pw_gid);
    }
  }
  ~TestUser() {
    if (uid_ < 0) return;
    std::error_code ec;
    std::filesystem::remove_all(brenvik::host::cacheDirectory(uid_), ec);
    if (std::system(("userdel -f '" + name_ + "' 2>/dev/null").c_str()) != 0) return;
  }
  TestUser(const TestUser&) = delete;
  TestUser& operator=(const TestUser&) = delete;

  bool made() const { return uid_ >= 0; }
  long uid() const { return uid_; }
  long gid() const { return gid_; }
  // The command prefix that runs as this user.
  std::string prefix() const {
    return "setpriv --reuid=" + std::to_string(uid_) + " --regid=" + std::to_string(gid_) +
           " --clear-groups ";
  }

 private:
  std::string name_;
  long uid_ = -1;
  long gid_ = -1;
};

}  // namespace aggtest
