#pragma once

// Drawing: pure functions from the model (and the values given) to text.

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "parser/aggregate.h"
#include "parser/stats.h"
#include "style/style.h"
#include "tui/model.h"

namespace brenvik::tui {

// Frame (header, tab bar, help line).
std::string renderHeader(const model& m);
std::string renderTabBar(const model& m);

// LIVE tab and the panels shared with the history tabs.
std::string renderLive(const model& m);
std::string renderTopHosts(const parser::Stats& stats);
std::string renderTopIPs(const parser::Stats& stats);
std::string renderStatusCodes(const parser::Stats& stats);

// History tabs.
std::string renderHistory(const model& m, int slot, std::string_view title);
std::string renderBarChart(const model& m, const std::vector<parser::Bucket>& buckets,
                           std::chrono::seconds bucketSize, std::string_view heading,
                           const parser::Stats& stats);
std::string renderPeriodStats(const parser::Stats& stats);

// ERRORS tab.
std::string renderErrors(const model& m);

// A notice in place of a tab's content (loading, no data, an error).
std::string renderNotice(const style::Style& textStyle, std::string_view text);

// Formatting.
struct kv {
  std::string key;
  std::int64_t val = 0;
};
std::vector<kv> topN(const parser::CountMap& counts, std::size_t n);
std::string formatBytes(std::int64_t bytes);
std::string formatComma(std::int64_t n);
std::string bucketSizeLabel(std::chrono::seconds size);
// 0s, 45s, 2m5s, 1h0m0s: a duration rounded to whole seconds (halves away from zero).
std::string formatDuration(std::chrono::nanoseconds d);

}  // namespace brenvik::tui
