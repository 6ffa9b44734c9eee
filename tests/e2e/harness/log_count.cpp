#include "harness/log_count.h"

#include <sstream>

#include "harness/process.h"

namespace brenvik::e2e {

namespace {

constexpr const char* kCount = R"(import json, math, sys
def rank(sorted_ms, p):
    return sorted_ms[max(1, math.ceil(p * len(sorted_ms) - 1e-9)) - 1]
all_ms, ms_5xx = [], []
for line in sys.stdin:
    line = line.strip()
    if not line:
        continue
    r = json.loads(line)
    if r.get('msg') != 'handled request':
        continue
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

constexpr const char* kHostCount = R"(import json, sys
counts = {}
for line in sys.stdin:
    line = line.strip()
    if not line:
        continue
    r = json.loads(line)
    if r.get('msg') != 'handled request':
        continue
    c = counts.setdefault(r['request'].get('host', ''), [0, 0, 0, 0, 0, 0])
    c[0] += 1
    c[1] += int(r.get('size', 0))
    status = int(r.get('status', 0))
    if status >= 200:
        c[min(status // 100, 5)] += 1
for host, c in counts.items():
    print(host, *c)
)";

constexpr const char* kPathCount = R"(import json, re, sys
errors_only = sys.argv[1] == 'errors'
counts = {}
for line in sys.stdin:
    line = line.strip()
    if not line:
        continue
    r = json.loads(line)
    if r.get('msg') != 'handled request':
        continue
    if errors_only and int(r.get('status', 0)) < 400:
        continue
    path = re.split('[?#]', r['request'].get('uri', ''), maxsplit=1)[0]
    counts[path] = counts.get(path, 0) + 1
for path, n in counts.items():
    print(n, path)
)";

}  // namespace

Result<std::map<std::string, long long>> pathCounts(const std::string& jsonLines, bool errorsOnly) {
  const RunResult r = run({"python3", "-c", kPathCount, errorsOnly ? "errors" : "all"}, {.input = jsonLines});
  if (r.status != 0) return fail("python3 could not count the log: " + describe(r));
  std::map<std::string, long long> out;
  std::istringstream in(r.out);
  long long n = 0;
  std::string path;
  while (in >> n && std::getline(in >> std::ws, path)) out[path] = n;
  return out;
}

Result<std::map<std::string, HostCount>> hostCounts(const std::string& jsonLines) {
  const RunResult r = run({"python3", "-c", kHostCount}, {.input = jsonLines});
  if (r.status != 0) return fail("python3 could not count the log: " + describe(r));
  std::map<std::string, HostCount> out;
  std::istringstream in(r.out);
  std::string host;
  while (in >> host) {
    HostCount& c = out[host];
    in >> c.requests >> c.bytes >> c.byClass[2] >> c.byClass[3] >> c.byClass[4] >> c.byClass[5];
  }
  return out;
}

Result<DurationFigures> exactDurations(const std::string& jsonLines) {
  const RunResult r = run({"python3", "-c", kCount}, {.input = jsonLines});
  if (r.status != 0) return fail("python3 could not count the log: " + describe(r));
  std::istringstream in(r.out);
  DurationFigures f;
  std::string p99Of5xx;
  if (!(in >> f.requests) || f.requests == 0) return fail("python3 found no request in the log: " + r.out);
  if (!(in >> f.p50 >> f.p90 >> f.p99 >> f.max >> p99Of5xx)) return fail("python3 printed " + r.out);
  if (p99Of5xx != "-") f.p99Of5xx = std::stod(p99Of5xx);
  return f;
}

}  // namespace brenvik::e2e
