#include <cctype>

#include "sshclient/aggregation_script.h"
#include "sshclient/client.h"

namespace brenvik::sshclient {

namespace {

bool blank(std::string_view text) {
  for (char c : text) {
    if (!std::isspace(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

}  // namespace

Result<parser::AggregatedHistory> Client::LoadAggregatedHistory(std::string_view logPath, int days) {
  CommandResult run = RunCommand(buildAggregationScript(logPath, days));
  // A script that stopped part-way still printed whole reports; those count
  // and the failure does not.
  if (run.error && blank(run.output)) {
    return std::unexpected(Error::wrap("aggregation failed", *run.error));
  }
  return parser::ParseAggregatedOutput(run.output);
}

}  // namespace brenvik::sshclient
