#pragma once

#include <string>

#include "parser/aggregate.h"

namespace brenvik::tui {

// Texts of a time in the workstation's local zone, with English weekday and
// month names whatever the locale.
std::string clockLabel(parser::Instant t);      // "09:00"
std::string weekdayLabel(parser::Instant t);    // "Tue 18h"
std::string dayLabel(parser::Instant t);        // "05 Mar"
std::string timestampLabel(parser::Instant t);  // "2026-03-05 09:00:07"

}  // namespace brenvik::tui
