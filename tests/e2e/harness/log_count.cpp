/*
 * Counts access-log lines by feeding them to short python3 scripts and parsing what these print.
 * count() puts kRequests before one script body; pathCounts(), hostCounts() and exactDurations()
 * each read the layout of their own script, so the print calls and the matching C++ extraction
 * must change together. If python3 exits with an error, for example on a line that is not JSON,
 * the caller gets an error and no partial figures.
 */
#include "harness/log_count.h"

#include <sstream>
#include <string_view>
#include <vector>

#include "harness/process.h"

namespace brenvik::e2e {

namespace {

// What every count starts with: requests(), the decoded "handled request"
// lines of stdin.
constexpr std::string_view kRequests = R"(import json, math, re, sys
def requests():
    for line in sys.stdin:
        line = line.strip()
        if not line:
            continue
        r = json.loads(line)
        if r.get('msg') == 'handled request':
            yield r
)";

// rank() turns p into a 1-based position: for 200 values, p 0.99 gives the 198th smallest.
// Subtracting 1e-9 keeps a product a hair above a whole number from moving up one position. repr()
// prints enough digits for the C++ side to recover the same double.
constexpr std::string_view kCount = R"(def rank(sorted_ms, p):
    return sorted_ms[max(1, math.ceil(p * len(sorted_ms) - 1e-9)) - 1]
all_ms, ms_5xx = [], []
for r in requests():
    d = float(r.get('duration', 0)) * 1000
    all_ms.append(d)
    if r.get('status', 0) >= 500:
        ms_5xx.append(d)
all_ms.sort()
ms_5xx.sort()
print(len(all_ms))
if all_ms:
    print(*[repr(rank(all_ms, p)) for p in (0.5, 0.9, 0.99, 1.0)])
    print(repr(rank(ms_5xx, 0.99)) if ms_5xx else '-')
)";

// Slots 0 and 1 hold requests and bytes, 2 to 5 the status classes: 404 // 100 adds to slot 4, and
// min() puts 600 and up into slot 5. A status below 200 counts as a request only, since its class
// would land in the first two slots.
constexpr std::string_view kHostCount = R"(counts = {}
for r in requests():
    c = counts.setdefault(r['request'].get('host', ''), [0, 0, 0, 0, 0, 0])
    c[0] += 1
    c[1] += int(r.get('size', 0))
    status = int(r.get('status', 0))
    if status >= 200:
        c[min(status // 100, 5)] += 1
for host, c in counts.items():
    print(host, *c)
)";

// The count is printed first and the path last, so a path containing spaces can be read as the
// rest of the line.
constexpr std::string_view kPathCount = R"(errors_only = sys.argv[1] == 'errors'
counts = {}
for r in requests():
    if errors_only and int(r.get('status', 0)) < 400:
        continue
    path = re.split('[?#]', r['request'].get('uri', ''), maxsplit=1)[0]
    counts[path] = counts.get(path, 0) + 1
for path, n in counts.items():
    print(n, path)
)";

// What python3 printed running `script` (after kRequests) over `jsonLines`,
// with `arg` as sys.argv[1] when given.
Result<std::string> count(std::string_view script, const std::string& jsonLines,
                          const std::string& arg = "") {
  std::vector<std::string> argv = {"python3", "-c", std::string(kRequests) + std::string(script)};
  if (!arg.empty()) argv.push_back(arg);
  const RunResult r = run(argv, {.input = jsonLines});
  if (r.status != 0) return fail("python3 could not count the log: " + describe(r));
  return r.out;
}

}  // namespace

Result<std::map<std::string, long long>> pathCounts(const std::string& jsonLines, bool errorsOnly) {
  // The script reads sys.argv[1] unconditionally, so a word is passed in both cases.
  auto printed = count(kPathCount, jsonLines, errorsOnly ? "errors" : "all");
  if (!printed) return std::unexpected(printed.error());
  std::map<std::string, long long> out;
  std::istringstream in(*printed);
  long long n = 0;
  std::string path;
  while (in >> n && std::getline(in >> std::ws, path)) out[path] = n;
  return out;
}

Result<std::map<std::string, HostCount>> hostCounts(const std::string& jsonLines) {
  auto printed = count(kHostCount, jsonLines);
  if (!printed) return std::unexpected(printed.error());
  std::map<std::string, HostCount> out;
  std::istringstream in(*printed);
  std::string host;
  while (in >> host) {
    HostCount& c = out[host];
    in >> c.requests >> c.bytes >> c.byClass[2] >> c.byClass[3] >> c.byClass[4] >> c.byClass[5];
  }
  return out;
}

Result<DurationFigures> exactDurations(const std::string& jsonLines) {
  auto printed = count(kCount, jsonLines);
  if (!printed) return std::unexpected(printed.error());
  std::istringstream in(*printed);
  DurationFigures f;
  std::string p99Of5xx;
  // With no requests the script prints just "0", so this check has to come before the figures are
  // read.
  if (!(in >> f.requests) || f.requests == 0) return fail("python3 found no request in the log: " + *printed);
  if (!(in >> f.p50 >> f.p90 >> f.p99 >> f.max >> p99Of5xx)) return fail("python3 printed " + *printed);
  // Read as text first because the script prints "-" when there was no 5xx answer.
  if (p99Of5xx != "-") f.p99Of5xx = std::stod(p99Of5xx);
  return f;
}

}  // namespace brenvik::e2e
