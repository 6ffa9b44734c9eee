#include "parser/stats.h"

namespace brenvik::parser {

void Stats::Add(const LogEntry&) {}
double Stats::BytesPerSec(double) const { return 0; }
Stats NewStats() { return {}; }

}  // namespace brenvik::parser
