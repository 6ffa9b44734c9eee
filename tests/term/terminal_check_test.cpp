/*
 * Runs requireCursorAddressing over one table of TERM values and compares each refusal with its
 * exact text, so a change of wording has to be made here too. An unset TERM and an empty one are
 * both refused but worded differently, which is why null and "" are separate cases.
 */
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
      {"dumb",
       "a terminal with cursor addressing is needed (TERM=dumb); run brenvik in one, or set TERM to its "
       "type"},
      {"unknown",
       "a terminal with cursor addressing is needed (TERM=unknown); run brenvik in one, or set TERM to its "
       "type"},
      {"",
       "a terminal with cursor addressing is needed (TERM=); run brenvik in one, or set TERM to its type"},
      {nullptr,
       "a terminal with cursor addressing is needed (TERM is not set); run brenvik in one, or set TERM to "
       "its type"},
      {"xterm-256color", nullptr},
      {"screen", nullptr},
      {"linux", nullptr},
      {"dumb-emacs-ansi", nullptr},  // a named terminal of its own, not "dumb"
  };
  for (const auto& c : cases) {
    // The null case needs a label of its own, as a null pointer can't be printed as a string.
    SCOPED_TRACE(c.term == nullptr ? "(unset)" : c.term);
    const Status status = requireCursorAddressing(c.term);
    if (c.error == nullptr) {
      EXPECT_TRUE(status) << status.error().what();
    } else {
      // Fatal, because the next line reads the error, which exists only on refusal.
      ASSERT_FALSE(status);
      EXPECT_EQ(status.error().what(), c.error);
    }
  }
}

}  // namespace
}  // namespace brenvik::term
