#pragma once

#include <chrono>

namespace brenvik::e2e {

// Time literals (10s, 50ms) for timeouts in the harness and its tests.
using std::chrono_literals::operator""h;
using std::chrono_literals::operator""min;
using std::chrono_literals::operator""s;
using std::chrono_literals::operator""ms;

}  // namespace brenvik::e2e
