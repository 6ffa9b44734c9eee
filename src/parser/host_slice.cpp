// One host's part of an aggregate.

#include <algorithm>

#include "parser/aggregate.h"

namespace brenvik::parser {

// For now the report holds no per-host rows but the errors: those are
// kept for the host, the rest stays the whole.
AggregatedHistory AggregatedHistory::forHost(std::string_view host) const {
  AggregatedHistory out = *this;
  std::erase_if(out.errors, [host](const ErrorEntry& e) { return e.host != host; });
  return out;
}

}  // namespace brenvik::parser
