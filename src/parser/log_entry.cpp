#include "parser/log_entry.h"

namespace brenvik::parser {

std::optional<LogEntry> ParseLine(std::string_view) { return std::nullopt; }

}  // namespace brenvik::parser
