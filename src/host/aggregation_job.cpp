#include "host/aggregation_job.h"

#include <cctype>

#include "host/aggregation_script.h"

namespace brenvik::host {

namespace {

bool blank(std::string_view text) {
  for (char c : text) {
    if (!std::isspace(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

}  // namespace

Result<parser::AggregatedHistory> loadAggregatedHistory(ssh::Client& client, std::string_view logPath,
                                                        int days, const ssh::RunOptions& options) {
  ssh::CommandResult run = client.runCommand(buildAggregationScript(logPath, days), options);
  // A script that stopped part-way still printed whole reports; those count
  // and the failure does not.
  if (run.error && blank(run.output)) {
    return std::unexpected(Error::wrap("aggregation failed", *run.error));
  }
  return parser::parseAggregatedOutput(run.output);
}

}  // namespace brenvik::host
