/*
 * Builds one sample from two RunCommand calls, returning the first error either reports.
 */
#include "sshclient/client.h"
#include "sshclient/proc_stats.h"

namespace brenvik::sshclient {

Result<SysStatsSample> Client::SysStats() {
  CommandResult mem = RunCommand("cat /proc/meminfo");
  if (mem.error) return std::unexpected(*mem.error);
  MemInfo info = parseMeminfo(mem.output);

  // The counters in /proc/stat are cumulative, so a percentage needs two readings.
  CommandResult cpu = RunCommand("cat /proc/stat; sleep 0.5; cat /proc/stat");
  if (cpu.error) return std::unexpected(*cpu.error);

  return SysStatsSample{parseCPUStat(cpu.output), info.used, info.total};
}

}  // namespace brenvik::sshclient
