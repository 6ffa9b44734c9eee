#pragma once

#include <cstdint>

#include "core/error.h"
#include "ssh/client.h"

namespace brenvik::host {

// CPU and memory of the monitored host.
struct SysStatsSample {
  double cpu = 0;             // percent of all CPU time
  std::int64_t memUsed = 0;   // MiB
  std::int64_t memTotal = 0;  // MiB
};

// CPU and memory from /proc on the host; options bound each of its two
// commands.
Result<SysStatsSample> sysStats(ssh::Client& client, const ssh::RunOptions& options = {});

}  // namespace brenvik::host
