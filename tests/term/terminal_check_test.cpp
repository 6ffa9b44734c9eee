#include "term/terminal_check.h"

#include <gtest/gtest.h>

namespace brenvik::term {
namespace {

TEST(TerminalCheck, RefusesTerminalsWithoutCursorAddressing) {
  struct Case {
    const char* term;
    const char* error;  // nullptr: accepted
  };
  const Case cases[] = {
      {"dumb", "brenvik needs a terminal with cursor addressing; TERM=dumb"},
      {"unknown", "brenvik needs a terminal with cursor addressing; TERM=unknown"},
      {"", "brenvik needs a terminal with cursor addressing; TERM="},
      {nullptr, "brenvik needs a terminal with cursor addressing; TERM is not set"},
      {"xterm-256color", nullptr},
      {"screen", nullptr},
      {"linux", nullptr},
      {"dumb-emacs-ansi", nullptr},  // a named terminal of its own, not "dumb"
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.term == nullptr ? "(unset)" : c.term);
    const Status status = requireCursorAddressing(c.term);
    if (c.error == nullptr) {
      EXPECT_TRUE(status) << status.error().what();
    } else {
      ASSERT_FALSE(status);
      EXPECT_EQ(status.error().what(), c.error);
    }
  }
}

}  // namespace
}  // namespace brenvik::term
