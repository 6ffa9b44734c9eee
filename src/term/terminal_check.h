#pragma once

#include "core/error.h"

namespace brenvik::term {

// Refuses a terminal that cannot place the cursor (the dashboard draws by
// cursor addressing): TERM unset, empty, "dumb" or "unknown". `term` is
// the TERM value, nullptr when unset. The error reads "a terminal with
// cursor addressing is needed (TERM=dumb); run brenvik in one, or set TERM
// to its type".
Status requireCursorAddressing(const char* term);

}  // namespace brenvik::term
