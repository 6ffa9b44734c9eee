#include "host/sys_stats.h"

#include "host/proc_stats.h"

namespace brenvik::host {

Result<SysStatsSample> sysStats(ssh::Client& client, const ssh::RunOptions& options) {
  ssh::CommandResult mem = client.runCommand("cat /proc/meminfo", options);
  if (mem.error) return std::unexpected(*mem.error);
  MemInfo info = parseMeminfo(mem.output);

  ssh::CommandResult cpu = client.runCommand("cat /proc/stat; sleep 0.5; cat /proc/stat", options);
  if (cpu.error) return std::unexpected(*cpu.error);

  return SysStatsSample{parseCPUStat(cpu.output), info.used, info.total};
}

}  // namespace brenvik::host
