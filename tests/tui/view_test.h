#pragma once

// Fixtures for tests that draw views: the terminal of a user in UTC with
// colours off, and a model whose clock stands still.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>

#include "style/color.h"
#include "tui/model.h"

namespace brenvik::tui::testing {

inline const Clock::time_point kViewNow = Clock::time_point(std::chrono::seconds(1772560000));

// TZ=UTC and no colours, set before each test.
class PlainTerminalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("TZ", "UTC", 1);
    tzset();
    style::setColorProfile(style::ColorProfile::kNone);
  }
};

// That, and a model `m` whose clock stands at kViewNow.
class ViewTest : public PlainTerminalTest {
 protected:
  void SetUp() override {
    PlainTerminalTest::SetUp();
    m.now = [] { return kViewNow; };
  }
  Model m;
};

}  // namespace brenvik::tui::testing
