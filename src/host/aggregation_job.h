#pragma once

#include <optional>
#include <string_view>

#include "core/error.h"
#include "host/aggregation_script.h"
#include "parser/aggregate.h"
#include "ssh/client.h"

namespace brenvik::host {

// The aggregation job over the current and rotated logs; days is the
// look-back (2 for a day, 8 for a week) minus one. Fails with the job's own
// message when a step on the host failed ("cannot read <file>: <cause>"),
// and when the job did not finish (with how the command ended). The job's
// gzip output is inflated first (reportText): a stream cut short, damaged
// or past kMaxReportBytes is the error, never a part of a report. With a
// choice, the report of that host's (or prefix's) lines alone.
Result<parser::AggregatedHistory> loadAggregatedHistory(
    ssh::Client& client, std::string_view logPath, int days, const ssh::RunOptions& options = {},
    const std::optional<HostChoice>& choice = std::nullopt);

}  // namespace brenvik::host
