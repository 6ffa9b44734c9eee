/*
 * Checks the texts the command line prints for errors, with one table of cases per test.
 * errorLines is called on plain strings, while parseErrorText gets exceptions thrown by a real
 * CLI11 parse. EXPECT_EQ lets the remaining cases run after a failure, and each failure prints its
 * input.
 */
#include "cmd/diagnostics.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace brenvik::cmd {
namespace {

// A line feed at the end adds no second prefixed line, yet an empty message still prints one.
TEST(ErrorLines, EveryLineStartsWithTheProgramName) {
  struct Case {
    std::string message;
    std::string printed;
  } cases[] = {
      {"cannot resolve host name \"x\"", "brenvik: cannot resolve host name \"x\"\n"},
      {"first\nsecond", "brenvik: first\nbrenvik: second\n"},
      {"ends with a line feed\n", "brenvik: ends with a line feed\n"},
      {"", "brenvik: \n"},
      // Outside text in the message cannot reach the terminal as escapes.
      {"host said \x1b[2Jhi\r", "brenvik: host said ?[2Jhi?\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(errorLines(c.message), c.printed) << c.message;
}

// CLI11's own errors from a real parse of a command tree like brenvik's.
TEST(ParseErrorText, SaysWhatCLI11RefusedInOurWords) {
  struct Case {
    std::vector<std::string> args;
    std::string text;
  } cases[] = {
      {{"sub", "--bogus"}, "unknown option \"--bogus\""},
      {{"sub", "-x", "-y"}, "unknown options \"-x\" and \"-y\""},
      {{"sub", "--port"}, "option --port needs a value"},
      {{"bogus"}, "unknown command \"bogus\""},
      {{"bogus", "more"}, "unknown command \"bogus\""},
      // The option comes out of CLI11 behind its value, last first.
      {{"--port", "22", "sub"}, "unknown option \"--port\""},
      {{"sub", "a", "b"}, "unexpected argument \"b\""},
  };
  // A new command tree for each case, so no parse results carry over to the next.
  for (const Case& c : cases) {
    CLI::App root("test", "brenvik");
    root.require_subcommand(0, 1);
    CLI::App* sub = root.add_subcommand("sub", "a command");
    // CLI11 writes the parsed values through references to these strings, so they must outlive the
    // parse.
    std::string port;
    std::string target;
    sub->add_option("-p,--port", port);
    sub->add_option("target", target);
    std::vector<const char*> argv{"brenvik"};
    for (const std::string& a : c.args) argv.push_back(a.c_str());
    // Stays in place if the parse throws nothing, so a case wrongly accepted fails with a telling
    // text.
    std::string text = "(parsed)";
    try {
      root.parse(static_cast<int>(argv.size()), const_cast<char**>(argv.data()));
    } catch (const CLI::ParseError& e) {
      // The error is worded against the command that was reached: sub for "sub --port", the root
      // for "bogus", which never gets to a subcommand.
      text = parseErrorText(e, sub->parsed() ? *sub : root);
    }
    EXPECT_EQ(text, c.text) << ::testing::PrintToString(c.args);
  }
}

}  // namespace
}  // namespace brenvik::cmd
