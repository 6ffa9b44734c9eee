#include "parser/aggregate.h"

namespace brenvik::parser {

Result<AggregatedHistory> ParseAggregatedOutput(std::string_view) {
  return fail("no aggregation output received from server");
}
void AggregatedHistory::FilterSince(std::int64_t) {}
Stats AggregatedHistory::ToStats() const { return {}; }
std::vector<Bucket> AggregatedHistory::ToBuckets(std::chrono::nanoseconds) const { return {}; }
std::vector<ErrorEntry> AggregatedHistory::RecentErrors(int) const { return {}; }

}  // namespace brenvik::parser
