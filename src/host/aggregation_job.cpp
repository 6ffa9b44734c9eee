#include "host/aggregation_job.h"

#include "host/aggregation_script.h"

namespace brenvik::host {

Result<parser::AggregatedHistory> loadAggregatedHistory(ssh::Client& client, std::string_view logPath,
                                                        int days, const ssh::RunOptions& options,
                                                        const std::optional<HostChoice>& choice) {
  ssh::CommandResult run = client.runCommand(buildAggregationScript(logPath, days, "awk", choice), options);
  auto parsed = parser::parseAggregatedOutput(run.output);
  if (parsed) return parsed;
  // The job's own record says what failed; without one, an unfinished
  // report is explained by how the command ended.
  const bool reported =
      run.output.starts_with("FAILED ") || run.output.find("\nFAILED ") != std::string::npos;
  if (!reported && run.error) return std::unexpected(Error::wrap(parsed.error().what(), *run.error));
  return parsed;
}

}  // namespace brenvik::host
