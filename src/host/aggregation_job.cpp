#include "host/aggregation_job.h"

#include "host/aggregation_script.h"
#include "host/report_text.h"

namespace brenvik::host {

Result<parser::AggregatedHistory> loadAggregatedHistory(ssh::Client& client, std::string_view logPath,
                                                        int days, const ssh::RunOptions& options,
                                                        const std::optional<HostChoice>& choice) {
  ssh::CommandResult run = client.runCommand(buildAggregationScript(logPath, days, "awk", choice), options);
  // A stream cut short is explained by how the command ended, when it
  // failed.
  auto text = reportText(std::move(run.output));
  if (!text) {
    if (run.error) return std::unexpected(Error::wrap(text.error().what(), *run.error));
    return std::unexpected(text.error());
  }
  auto parsed = parser::parseAggregatedOutput(*text);
  if (parsed) return parsed;
  // The job's own record says what failed; without one, an unfinished
  // report is explained by how the command ended.
  const bool reported = text->starts_with("FAILED ") || text->find("\nFAILED ") != std::string::npos;
  if (!reported && run.error) return std::unexpected(Error::wrap(parsed.error().what(), *run.error));
  return parsed;
}

}  // namespace brenvik::host
