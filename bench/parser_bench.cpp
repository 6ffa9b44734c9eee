// Decoding and counting of access-log lines beside a bare simdjson DOM parse
// of the same lines, and the aggregate parser over a 1 MB aggregate.

#include <benchmark/benchmark.h>
#include <simdjson.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "parser/aggregate.h"
#include "parser/log_entry.h"
#include "parser/stats.h"

namespace {

using brenvik::parser::parseAggregatedOutput;
using brenvik::parser::parseLine;
using brenvik::parser::Stats;

constexpr int kLines = 20000;

// Caddy access-log lines as its JSON encoder writes them: request headers,
// TLS details and response headers, over many hosts and client addresses.
std::vector<std::string> makeLines() {
  std::mt19937_64 rng(42);
  auto pick = [&](auto& options) -> const auto& { return options[rng() % std::size(options)]; };
  const char* agents[] = {
      "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0.0.0 Safari/537.36",
      "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/17.1 "
      "Safari/605.1.15",
      "Mozilla/5.0 (Windows NT 10.0; Win64; x64; rv:121.0) Gecko/20100101 Firefox/121.0",
      "curl/7.88.1",
      "Mozilla/5.0 (compatible; Googlebot/2.1; +http://www.google.com/bot.html)",
  };
  const char* paths[] = {"/",
                         "/index.html",
                         "/assets/app.3f9c1.js",
                         "/assets/style.css",
                         "/api/v1/items",
                         "/products/item-4821",
                         "/blog/2026/12/terminal-dashboards",
                         "/favicon.ico"};
  const int statuses[] = {200, 200, 200, 200, 200, 200, 304, 301, 404, 404, 500, 206};
  const char* methods[] = {"GET", "GET", "GET", "POST", "HEAD"};
  std::vector<std::string> lines;
  lines.reserve(kLines);
  char buf[4096];
  for (int i = 0; i < kLines; ++i) {
    std::string host = "shop" + std::to_string(rng() % 60) + ".example.com";
    std::string ip = "198.51." + std::to_string(rng() % 40) + "." + std::to_string(rng() % 250);
    int status = pick(statuses);
    long size = status == 304 || status == 301 ? 0 : long(rng() % 90000);
    double duration = double(rng() % 5000000) / 1e9;
    double ts = 1797800773.0 + i * 0.01 + double(rng() % 1000) / 1e6;
    std::snprintf(
        buf, sizeof buf,
        R"({"level":"info","ts":%.7f,"logger":"http.log.access.log0","msg":"handled request","request":{"remote_ip":"%s","remote_port":"%u","client_ip":"%s","proto":"HTTP/2.0","method":"%s","host":"%s","uri":"%s?id=%u","headers":{"User-Agent":["%s"],"Accept":["text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8"],"Accept-Language":["en-US,en;q=0.9"],"Accept-Encoding":["gzip, deflate, br"]},"tls":{"resumed":false,"version":772,"cipher_suite":4865,"proto":"h2","server_name":"%s"}},"bytes_read":0,"user_id":"","duration":%.9f,"size":%ld,"status":%d,"resp_headers":{"Server":["Caddy"],"Content-Type":["text/html; charset=utf-8"],"Etag":["\"tqd3yd1g\""],"Last-Modified":["Sun, 20 Dec 2026 21:06:13 GMT"],"Content-Length":["%ld"]}})",
        ts, ip.c_str(), unsigned(30000 + rng() % 30000), ip.c_str(), pick(methods), host.c_str(), pick(paths),
        unsigned(rng() % 100000), pick(agents), host.c_str(), duration, size, status, size);
    lines.emplace_back(buf);
  }
  return lines;
}

const std::vector<std::string>& lines() {
  static const std::vector<std::string> all = makeLines();
  return all;
}

std::size_t totalBytes() {
  std::size_t n = 0;
  for (const auto& l : lines()) n += l.size();
  return n;
}

// The same lines as they come from the stream (std::string), each parsed by
// a reused DOM parser, which copies them into its padded buffer.
void BM_BareDomParse(benchmark::State& state) {
  const auto& all = lines();
  simdjson::dom::parser parser;
  std::size_t ok = 0;
  for (auto _ : state) {
    for (const auto& l : all) {
      simdjson::dom::element root;
      ok += parser.parse(l).get(root) == simdjson::SUCCESS;
    }
  }
  benchmark::DoNotOptimize(ok);
  state.SetItemsProcessed(std::int64_t(state.iterations()) * kLines);
  state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(totalBytes()));
}

// The same lines already padded, so the parser reads them in place: the
// ceiling for any decoder built on the DOM parser.
void BM_BareDomParsePadded(benchmark::State& state) {
  std::vector<simdjson::padded_string> padded;
  for (const auto& l : lines()) padded.emplace_back(l);
  simdjson::dom::parser parser;
  std::size_t ok = 0;
  for (auto _ : state) {
    for (const auto& p : padded) {
      simdjson::dom::element root;
      ok += parser.parse(p).get(root) == simdjson::SUCCESS;
    }
  }
  benchmark::DoNotOptimize(ok);
  state.SetItemsProcessed(std::int64_t(state.iterations()) * kLines);
  state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(totalBytes()));
}

void BM_ParseLineAdd(benchmark::State& state) {
  const auto& all = lines();
  Stats stats;
  for (auto _ : state) {
    for (const auto& l : all) {
      if (auto e = parseLine(l)) stats.add(*e);
    }
  }
  if (stats.totalRequests != std::int64_t(state.iterations()) * kLines)
    state.SkipWithError("a line was refused");
  state.SetItemsProcessed(std::int64_t(state.iterations()) * kLines);
  state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(totalBytes()));
  state.counters["hosts"] = double(stats.topHosts.size());
  state.counters["addresses"] = double(stats.topIPs.size());
}

// The same with one entry reused for the whole run, as the live feed
// decodes a batch: no allocation once the strings have grown.
void BM_ParseLineReuseAdd(benchmark::State& state) {
  const auto& all = lines();
  Stats stats;
  brenvik::parser::LogEntry entry;
  for (auto _ : state) {
    for (const auto& l : all) {
      if (parseLine(l, entry)) stats.add(entry);
    }
  }
  if (stats.totalRequests != std::int64_t(state.iterations()) * kLines)
    state.SkipWithError("a line was refused");
  state.SetItemsProcessed(std::int64_t(state.iterations()) * kLines);
  state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(totalBytes()));
}

// The two halves apart: decoding alone into a reused entry, and counting
// alone over entries decoded beforehand.
void BM_ParseLineOnly(benchmark::State& state) {
  const auto& all = lines();
  brenvik::parser::LogEntry entry;
  std::size_t ok = 0;
  for (auto _ : state) {
    for (const auto& l : all) ok += parseLine(l, entry);
  }
  benchmark::DoNotOptimize(ok);
  state.SetItemsProcessed(std::int64_t(state.iterations()) * kLines);
}

void BM_AddOnly(benchmark::State& state) {
  std::vector<brenvik::parser::LogEntry> entries;
  for (const auto& l : lines()) entries.push_back(*parseLine(l));
  Stats stats;
  for (auto _ : state) {
    for (const auto& e : entries) stats.add(e);
  }
  benchmark::DoNotOptimize(stats.totalRequests);
  state.SetItemsProcessed(std::int64_t(state.iterations()) * kLines);
}

// About 1 MB of reports: a week of hourly buckets per file, the 20 busiest
// hosts and addresses of each hour, 100 errors, then the job's DONE.
std::string makeAggregate() {
  std::mt19937_64 rng(7);
  std::string text;
  const std::int64_t start = 1797800400 / 3600 * 3600 - 8 * 86400;
  for (int file = 0; text.size() < 1'000'000; ++file) {
    std::vector<std::int64_t> requests(168);
    text += "BUCKETS\n";
    for (int h = 0; h < 168; ++h) {
      std::int64_t r = 100000 + std::int64_t(rng() % 100000);
      requests[std::size_t(h)] = r;
      text += std::to_string(start + (h + file * 24) * 3600) + " " + std::to_string(r) + " " +
              std::to_string(r * 12000) + " " + std::to_string(r * 8 / 10) + " " + std::to_string(r / 10) +
              " " + std::to_string(r / 20) + " " + std::to_string(r / 20) + " 123.456\n";
    }
    for (const char* section : {"HOSTS\n", "IPS\n"}) {
      text += section;
      for (int h = 0; h < 168; ++h) {
        const std::string hour = std::to_string(start + (h + file * 24) * 3600);
        for (int k = 0; k < 20; ++k) {
          const std::int64_t n = requests[std::size_t(h)] / 40 - k * 10;
          text += hour + " " + std::to_string(n) +
                  (section[0] == 'H'
                       ? " host" + std::to_string((k + h) % 300) + ".example.com\n"
                       : " 203.0." + std::to_string(rng() % 256) + "." + std::to_string(rng() % 256) + "\n");
        }
      }
    }
    text += "ERRORS\n";
    for (int k = 0; k < 100; ++k) {
      text += std::to_string(start + k * 600) + ".123456\t404\tGET\t/missing/page-" + std::to_string(k) +
              "?q=1\thost" + std::to_string(k % 30) + ".example.com\t198.51.100." + std::to_string(k) + "\n";
    }
  }
  return text + "DONE\n";
}

void BM_ParseAggregatedOutput(benchmark::State& state) {
  static const std::string text = makeAggregate();
  for (auto _ : state) {
    auto r = parseAggregatedOutput(text);
    if (!r) state.SkipWithError("no aggregate");
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(text.size()));
  state.counters["text_bytes"] = double(text.size());
}

BENCHMARK(BM_BareDomParse)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareDomParsePadded)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseLineAdd)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseLineReuseAdd)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseLineOnly)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AddOnly)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseAggregatedOutput)->Unit(benchmark::kMillisecond);

// Prints the console report and, after it, the decoder's rate as a share of
// the bare parse measured in the same run.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& run : runs) {
      auto it = run.counters.find("items_per_second");
      if (it != run.counters.end() && run.run_type == Run::RT_Iteration)
        rates_[run.run_name.function_name].push_back(it->second.value);
    }
    ConsoleReporter::ReportRuns(runs);
  }
  // The best repetition: on a shared machine other load only slows a run
  // down, so the fastest one is the closest to the code's own speed.
  double best(const std::string& name) const {
    auto it = rates_.find(name);
    if (it == rates_.end() || it->second.empty()) return 0;
    return *std::max_element(it->second.begin(), it->second.end());
  }
  void printRatio() const {
    double bare = best("BM_BareDomParse"), padded = best("BM_BareDomParsePadded");
    double lineBytes = double(totalBytes()) / kLines;
    std::printf("\naverage line size %.0f bytes; best of %zu repetitions\n", lineBytes,
                rates_.empty() ? std::size_t(0) : rates_.begin()->second.size());
    if (bare > 0)
      std::printf("%-30s %9.0f lines/s %7.1f MB/s\n", "bare DOM parse", bare, bare * lineBytes / 1e6);
    if (padded > 0)
      std::printf("%-30s %9.0f lines/s %7.1f MB/s\n", "bare DOM parse, pre-padded", padded,
                  padded * lineBytes / 1e6);
    for (const char* name : {"BM_ParseLineAdd", "BM_ParseLineReuseAdd"}) {
      double ours = best(name);
      if (ours == 0) continue;
      std::printf("%-30s %9.0f lines/s %7.1f MB/s", name + 3, ours, ours * lineBytes / 1e6);
      if (bare > 0) std::printf("  %5.1f%% of bare", 100 * ours / bare);
      if (padded > 0) std::printf("  %5.1f%% of pre-padded", 100 * ours / padded);
      std::printf("\n");
    }
  }

 private:
  std::map<std::string, std::vector<double>> rates_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.printRatio();
  benchmark::Shutdown();
  return 0;
}
