#pragma once

#include <cstdint>
#include <string_view>

namespace brenvik::host {

// Memory of the host in MiB.
struct MemInfo {
  std::int64_t total = 0;
  std::int64_t used = 0;  // everything that is not available
};

// Reads the "MemTotal" and "MemAvailable" lines of /proc/meminfo; figures
// missing from the text stay 0 (no "MemAvailable": used equals total).
MemInfo parseMeminfo(std::string_view text);

// CPU use in percent between the first two aggregate "cpu" lines of the
// text (two copies of /proc/stat); 0 with fewer than two, or when no CPU
// time passed between them.
double parseCPUStat(std::string_view text);

}  // namespace brenvik::host
