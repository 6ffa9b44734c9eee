#pragma once

#include <string_view>

#include "core/error.h"
#include "parser/aggregate.h"
#include "ssh/client.h"

namespace brenvik::host {

// The aggregation job over the current and rotated logs; days is the
// look-back (2 for a day, 8 for a week) minus one.
Result<parser::AggregatedHistory> loadAggregatedHistory(ssh::Client& client, std::string_view logPath,
                                                        int days, const ssh::RunOptions& options = {});

}  // namespace brenvik::host
