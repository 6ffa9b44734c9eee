// parseMeminfo and parseCPUStat on any remote output. Figures come only from
// their own lines (no "MemTotal:" line: total 0; no "MemAvailable:" line:
// used equals total), and CPU use is a finite percentage from 0 to 100.
#include <cmath>

#include "fuzz_check.h"
#include "host/proc_stats.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = brenvik::fuzz::asText(data, size);
  const auto mem = brenvik::host::parseMeminfo(text);
  if (text.find("MemTotal:") == std::string_view::npos) FUZZ_CHECK(mem.total == 0);
  if (text.find("MemAvailable:") == std::string_view::npos) FUZZ_CHECK(mem.used == mem.total);
  const double cpu = brenvik::host::parseCPUStat(text);
  FUZZ_CHECK(std::isfinite(cpu) && cpu >= 0 && cpu <= 100);
  return 0;
}
