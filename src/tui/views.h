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
std::string renderHeader(const Model& m);
std::string renderTabBar(const Model& m);

// LIVE tab and the panels shared with the history tabs.
std::string renderLive(const Model& m);
std::string renderTopHosts(const parser::Stats& stats);
std::string renderTopIPs(const parser::Stats& stats);
std::string renderStatusCodes(const parser::Stats& stats);

// History tabs.
std::string renderHistory(const Model& m, Tab tab, std::string_view title);
std::string renderBarChart(const Model& m, const std::vector<parser::Bucket>& buckets,
                           std::chrono::seconds bucketSize, std::string_view heading,
                           const parser::Stats& stats);
std::string renderPeriodStats(const parser::Stats& stats);

// ERRORS tab.
std::string renderErrors(const Model& m);

// Link state, the host's load and the LIVE notices (link_view.cpp).
// "connected", "reconnecting… (attempt 3)", "disconnected: why · retry in
// 4s (attempt 2)"; the reason made safe to draw.
std::string linkStatusText(const Model& m);
std::string renderLinkField(const Model& m);
// CPU and MEM of the last sample, or "—" while none is known.
std::string renderHostLoad(const Model& m);
// Lines on how current LIVE is: stopped and stale since when, tail's last
// word, skipped lines, log not followed; empty when all is well.
std::string liveNoticeText(const Model& m);
// body with the LIVE notices below it.
std::string withLiveNotice(const Model& m, const std::string& body);

// A notice in place of a tab's content (loading, no data, an error).
std::string renderNotice(const style::Style& textStyle, std::string_view text);

// Formatting.
// A key of a count map with its count, as the top lists rank them.
struct RankedCount {
  std::string key;
  std::int64_t count = 0;
};
std::vector<RankedCount> topN(const parser::CountMap& counts, std::size_t n);
std::string formatBytes(std::int64_t bytes);
std::string formatComma(std::int64_t n);
std::string bucketSizeLabel(std::chrono::seconds size);
// 0s, 45s, 2m5s, 1h0m0s: a duration rounded to whole seconds (halves away from zero).
std::string formatDuration(std::chrono::nanoseconds d);

}  // namespace brenvik::tui
