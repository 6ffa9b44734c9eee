/*
 * Checks three ways of making arbitrary text fit to pass on: shellQuote makes one shell word that
 * reads back unchanged, safeText and safeLines replace characters that would disturb a display,
 * and quoteText puts the text in double quotes and spells out what does not print. The tests are
 * tables of input and exact output, apart from one that runs a real shell.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "core/quote_text.h"
#include "core/safe_text.h"
#include "core/shell_quote.h"

namespace brenvik {
namespace {

TEST(ShellQuote, QuotesAsOneWord) {
  // Single quotes cannot hold a single quote, so it's becomes 'it'\''s': close, an escaped quote,
  // open again. Empty text still gives '', or the word would vanish from the command.
  struct Case {
    std::string in, out;
  } cases[] = {
      {"/var/log/caddy/access.log", "'/var/log/caddy/access.log'"},
      {"", "''"},
      {"it's", "'it'\\''s'"},
      {"$(touch /tmp/x); rm -rf ~", "'$(touch /tmp/x); rm -rf ~'"},
  };
  for (const auto& c : cases) EXPECT_EQ(shellQuote(c.in), c.out) << c.in;
}

// What the shell makes of the quoted word is the original text, byte for byte.
TEST(ShellQuote, ShellReadsBackTheOriginal) {
  const std::string nasty = "a b'c\"d$(e)`f`;g|h&i*j\\k\tl";
  // The command substitution would strip trailing line feeds, so the sample must not end in one
  // for this comparison to hold.
  const std::string cmd = "printf %s " + shellQuote(nasty) + " > /dev/null && test \"$(printf %s " +
                          shellQuote(nasty) + ")\" = " + shellQuote(nasty);
  // The command is quoted a second time for sh -c: the shell that std::system starts removes the
  // outer quoting, and the inner sh removes the quoting of the three words. Status 0 means that
  // test found both sides equal.
  EXPECT_EQ(std::system(("sh -c " + shellQuote(cmd)).c_str()), 0);
}

TEST(SafeText, ReplacesControlsAndInvalidBytes) {
  // A replaced character gives one "?" however many bytes it has (C2 9B is one), while invalid
  // input gives U+FFFD for each byte, so the cut E2 9C gives two.
  struct Case {
    std::string in, out;
  } cases[] = {
      {"example.com", "example.com"},
      {"h\x1b]0;pwned\x07x", "h?]0;pwned?x"},
      {"a\r\nb\tc\x7f", "a??b?c?"},
      {"\xc2\x9b"
       "31m",
       "?31m"},                                                  // C1 CSI
      {"caf\xc3\xa9 \xe2\x9c\x93", "caf\xc3\xa9 \xe2\x9c\x93"},  // valid UTF-8 kept
      {"bad\xff\xfe", "bad\xef\xbf\xbd\xef\xbf\xbd"},
      {"cut\xe2\x9c", "cut\xef\xbf\xbd\xef\xbf\xbd"},            // truncated sequence
      {"\xed\xa0\x80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},  // surrogate
      {"\xe0\x80\x80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},  // overlong
      // Invisible characters that reorder or hide text.
      {"evil\u202Egpj.exe", "evil?gpj.exe"},            // RIGHT-TO-LEFT OVERRIDE
      {"a\u202Ab\u202Bc\u202Cd\u202De", "a?b?c?d?e"},   // embeddings, PDF
      {"\u2066x\u2067y\u2068z\u2069", "?x?y?z?"},       // isolates
      {"\u200Eltr\u200Frtl\u061Calm", "?ltr?rtl?alm"},  // marks
      {"zero\u200Bwidth\u2060join\uFEFFbom\u00ADshy", "zero?width?join?bom?shy"},
      {"tag\U000E0041\U000E007F", "tag??"},  // tag characters
      {"line\u2028para\u2029", "line?para?"},
      // Kept: joiners inside emoji and scripts, combining marks, wide text.
      {"\U0001F468\u200D\U0001F469", "\U0001F468\u200D\U0001F469"},
      {"\u0645\u06CC\u200C\u062E\u0648\u0627\u0647\u0645",
       "\u0645\u06CC\u200C\u062E\u0648\u0627\u0647\u0645"},
      {"e\u0301 \u65E5\u672C \u05E9\u05DC\u05D5\u05DD", "e\u0301 \u65E5\u672C \u05E9\u05DC\u05D5\u05DD"},
  };
  for (const auto& c : cases) EXPECT_EQ(safeText(c.in), c.out) << c.in;
  // Unlike safeText, safeLines keeps line feeds, empty lines included, and replaces the rest
  // within each line.
  EXPECT_EQ(safeLines("one\x1b[2J\ntwo\u202E\n\nend"), "one?[2J\ntwo?\n\nend");
}

TEST(QuoteText, EscapesWhatDoesNotPrintAsItself) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"example.com", "\"example.com\""},
      {"caf\xc3\xa9 \xe2\x9c\x93", "\"caf\xc3\xa9 \xe2\x9c\x93\""},
      {"say \"hi\"\\", "\"say \\\"hi\\\"\\\\\""},
      {"a\tb\nc\x1b", "\"a\\tb\\nc\\x1b\""},
      {"\xc2\x9b\xe2\x80\x8b\xee\x80\x80", "\"\\u009b\\u200b\\ue000\""},
      {"bad\xff", "\"bad\\xff\""},
      {"cut\xe2\x9c", "\"cut\\xe2\\x9c\""},
      // Overlong forms and surrogates are invalid: every byte shows as \xNN.
      {"\xc0\xaf", "\"\\xc0\\xaf\""},
      {"\xe0\x80\xaf", "\"\\xe0\\x80\\xaf\""},
      {"\xed\xa0\x80", "\"\\xed\\xa0\\x80\""},
      {"\xf4\x90\x80\x80", "\"\\xf4\\x90\\x80\\x80\""},
  };
  for (const auto& c : cases) EXPECT_EQ(quoteText(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace brenvik
