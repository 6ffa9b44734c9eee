/*
 * Gives fixed text to the two parsers, without reading /proc, and compares their figures. Memory
 * comes out in whole MiB as total and used; CPU load is the busy percentage between the first two
 * "cpu" samples in one text. Input that does not match yields zeros instead of an error, so the
 * tables also fix which small deviations in format still count.
 */
#include "host/proc_stats.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace brenvik::host {
namespace {

TEST(ParseMeminfo, Table) {
  struct Case {
    const char* name;
    std::string text;
    std::int64_t total;
    std::int64_t used;
  };
  // Used is total minus available, subtracted in kB before dividing by 1024: (10240 - 2560) / 1024
  // = 7.5, cut to 7, where 10 - 2 would give 8. A label that does not match counts as 0, so an
  // available figure without a total gives -1, and a negative one raises used: (4096 + 1024) /
  // 1024 = 5.
  const Case cases[] = {
      {"10 MiB with 2.5 available",
       "MemTotal:       10240 kB\nMemFree:         100 kB\nMemAvailable:    2560 kB\n", 10, 7},
      {"real layout",
       "MemTotal:       16318412 kB\nMemFree:         1180596 kB\nMemAvailable:    9876543 kB\nBuffers:      "
       "    "
       "123456 kB\nCached:          7654321 kB\n",
       15935, 6290},
      {"no MemAvailable: used equals total", "MemTotal:        2048 kB\nMemFree:    1024 kB\n", 2, 2},
      {"empty", "", 0, 0},
      {"tabs and CRLF", "MemTotal:\t4096 kB\r\nMemAvailable:\t \t1024 kB\r\n", 4, 3},
      {"later line overrides", "MemTotal: 1024 kB\nMemTotal: 3072 kB\nMemAvailable: 1024 kB\n", 3, 2},
      {"wrong unit does not match", "MemTotal: 4096 MB\nMemAvailable: 1024 kB\n", 0, -1},
      {"number without unit does not match", "MemTotal: 4096\n", 0, 0},
      {"no blank after the colon", "MemTotal:4096 kB\n", 0, 0},
      {"no blank before the unit", "MemTotal: 4096kB\n", 0, 0},
      {"indented label does not match", " MemTotal: 4096 kB\n", 0, 0},
      {"text after the pattern ignored", "MemTotal: 4096 kB and more\n", 4, 4},
      {"signed number", "MemTotal: +4096 kB\nMemAvailable: -1024 kB\n", 4, 5},
      {"not a number", "MemTotal: lots kB\n", 0, 0},
      {"beyond 64 bits", "MemTotal: 99999999999999999999 kB\n", 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MemInfo m = parseMeminfo(c.text);
    EXPECT_EQ(m.total, c.total);
    EXPECT_EQ(m.used, c.used);
  }
}

TEST(ParseCPUStat, Table) {
  struct Case {
    const char* name;
    std::string text;
    double want;
  };
  const std::string first =
      "cpu  100 0 100 700 100 0 0 5 0 0\ncpu0 50 0 50 350 50 0 0\nintr 12345\nctxt 999\n";
  // The first seven counters add up to 1000 and then 1200; idle plus iowait goes from 800 to 900.
  // That leaves 100 busy out of 200, or 50 %. The eighth counter also moves, from 5 to 9, and
  // would spoil the exact 50 if it were added.
  const std::string second = "cpu  150 0 150 800 100 0 0 9 0 0\ncpu0 100 0 100 400 50 0 0\nintr 12399\n";
  // Fewer than two samples, or two equal ones, give 0 and not a division by zero. A line with only
  // three counters is passed over, so the next two form the pair: totals 1200 and 1400, idle 900
  // and 1000, again 50 %.
  const Case cases[] = {
      {"1000 to 1200 with idle 800 to 900", first + second, 50.0},
      {"identical samples", first + first, 0.0},
      {"single copy", first, 0.0},
      {"empty", "", 0.0},
      {"four counters", "cpu 100 0 100 800\ncpu 150 0 150 900\n", 50.0},
      {"three counters are no sample", "cpu 100 0 100\ncpu 150 0 150 900\ncpu 200 0 200 1000\n", 50.0},
      {"per-core lines ignored", "cpu0 1 1 1 1\ncpu 100 0 100 800\ncpu1 9 9 9 9\ncpu 150 0 150 900\n", 50.0},
      {"third sample ignored", "cpu 0 0 0 100\ncpu 100 0 0 100\ncpu 100 0 0 10000\n", 100.0},
      {"tabs between fields", "cpu\t100\t0\t100\t800\ncpu\t150\t0\t150\t900\n", 50.0},
      {"steal and guest not read", "cpu 100 0 100 800 0 0 0 500\ncpu 150 0 150 900 0 0 0 9000\n", 50.0},
      {"idle includes iowait", "cpu 0 0 0 0 0\ncpu 50 0 0 25 25\n", 50.0},
      {"irq and softirq count as busy", "cpu 0 0 0 0 0 0 0\ncpu 0 0 0 50 0 25 25\n", 50.0},
      {"scan stops at a bad counter", "cpu 100 0 100 800 x 999\ncpu 150 0 150 900 y 1\n", 50.0},
      {"CR at line ends", "cpu 100 0 100 800\r\ncpu 150 0 150 900\r\n", 50.0},
      {"name must be exactly cpu", "CPU 0 0 0 0\nCPU 10 0 0 0\n", 0.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_DOUBLE_EQ(parseCPUStat(c.text), c.want);
  }
}

// In the first text the total falls from 20 to 15 while idle stays at 10, so the whole wrapped
// difference counts as busy. In the second the total rises by 110 but idle falls from 900 to 810,
// and the result must be 0 and not some share outside 0 to 100.
TEST(ParseCPUStat, CountersGoingBackwardsStayWithinAShare) {
  // Differences are unsigned: a total that went back wraps to a huge one.
  EXPECT_DOUBLE_EQ(parseCPUStat("cpu 10 0 0 10\ncpu 5 0 0 10\n"), 100.0);
  // iowait falling more than idle rose wraps the idle difference.
  EXPECT_DOUBLE_EQ(parseCPUStat("cpu 100 0 100 800 100\ncpu 300 0 100 810 0\n"), 0.0);
}

}  // namespace
}  // namespace brenvik::host
