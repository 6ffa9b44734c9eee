// One revision's scanLine behind a C name of its own, so that
// bench/scan_bench.sh can link two revisions' scans into one program
// (compiled once per revision, with -DSCAN_SHIM_NAME and, for the other
// revision, its namespace renamed).
#include <cstdint>

#include "parser/structural_scan.h"

extern "C" bool SCAN_SHIM_NAME(const std::uint8_t* text, std::size_t length, const std::uint32_t* structurals,
                               std::uint32_t count, std::int64_t* checksum) {
  brenvik::parser::LineFields f;
  const bool counts = brenvik::parser::scanLine(text, length, structurals, count, f);
  *checksum +=
      f.size + f.status + std::int64_t(f.host.size() + f.uri.size()) + std::int64_t(f.duration * 1e6);
  return counts;
}
