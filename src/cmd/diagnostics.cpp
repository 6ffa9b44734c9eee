/*
 * Builds the text of brenvik's failures and writes it to standard error. Messages pass through
 * errorLines, which makes them safe to print and prefixes each line; printUsageError adds the help
 * hint after it. parseErrorText comes before that step: it only returns a message for the caller
 * to print. It picks out CLI11 errors by type or by the shape of their English text, and wording
 * it does not recognise comes through nearly unchanged.
 */
#include "cmd/diagnostics.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <regex>
#include <string>
#include <vector>

#include "cmd/usage.h"
#include "core/quote_text.h"
#include "core/safe_text.h"

namespace brenvik::cmd {
namespace {

// "a, b and c", each quoted.
std::string quotedList(const std::vector<std::string>& words) {
  std::string out;
  for (std::size_t i = 0; i < words.size(); ++i) {
    // With three words the second gets ", " before it and the third, where i + 1 is 3, gets " and
    // ".
    if (i > 0) out += i + 1 == words.size() ? " and " : ", ";
    out += quoteText(words[i]);
  }
  return out;
}

// Runs of spaces yield no empty words: at a second space end equals at, and nothing is added.
std::vector<std::string> splitWords(std::string_view text) {
  std::vector<std::string> words;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t space = text.find(' ', at);
    const std::size_t end = space == std::string_view::npos ? text.size() : space;
    if (end > at) words.emplace_back(text.substr(at, end - at));
    at = end + 1;
  }
  return words;
}

// ExtrasError: "The following argument(s) was/were not expected: b a", the
// arguments last first.
std::string extrasText(std::string_view what, const CLI::App& command) {
  const std::size_t colon = what.find(": ");
  if (colon == std::string_view::npos) return std::string(what);
  std::vector<std::string> words = splitWords(what.substr(colon + 2));
  // Back in the order typed, so that others.front() below is the first stray word.
  std::reverse(words.begin(), words.end());
  std::vector<std::string> options;
  std::vector<std::string> others;
  // A lone "-" counts as an argument, not an option.
  for (std::string& word : words) {
    (word.size() > 1 && word.front() == '-' ? options : others).push_back(std::move(word));
  }
  // An option names the fault better than the value that came after it.
  if (!options.empty())
    return (options.size() == 1 ? "unknown option " : "unknown options ") + quotedList(options);
  // At the root the first word stands where a command goes; what follows it belongs to that.
  if (others.empty()) return std::string(what);
  if (command.get_parent() == nullptr) return "unknown command " + quoteText(others.front());
  return (others.size() == 1 ? "unexpected argument " : "unexpected arguments ") + quotedList(others);
}

}  // namespace

// The loop body runs once even for an empty message, so a failure never prints nothing. A final
// line feed adds no bare prefix: "a\nb\n" gives two lines.
std::string errorLines(std::string_view message) {
  std::string out;
  const std::string safe = safeLines(message);
  std::string_view rest = safe;
  do {
    const std::size_t nl = rest.find('\n');
    out += "brenvik: ";
    out += rest.substr(0, nl);
    out += '\n';
    rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
  } while (!rest.empty());
  return out;
}

void printError(std::string_view message) { fmt::print(stderr, "{}", errorLines(message)); }

void printUsageError(const CLI::App& command, std::string_view message) {
  printError(message);
  fmt::print(stderr, "Run '{} --help' for usage.\n", commandPath(command));
}

std::string parseErrorText(const CLI::ParseError& error, const CLI::App& command) {
  const std::string what = error.what();
  if (dynamic_cast<const CLI::ExtrasError*>(&error) != nullptr) return extrasText(what, command);
  // ArgumentMismatch: "--port: 1 required int missing".
  static const std::regex kMissingValue(R"((\S+): [0-9]+ required \S+ missing)");
  // The match holds iterators into what, so what has to be a named string that outlives it.
  if (std::smatch m; std::regex_match(what, m, kMissingValue)) {
    return "option " + m[1].str() + " needs a value";
  }
  std::string text = what;
  // Only an initial capital followed by a small letter is lowered, so "The" becomes "the" while an
  // acronym or an option name stays as it is.
  if (text.size() > 1 && std::isupper(static_cast<unsigned char>(text[0])) != 0 &&
      std::islower(static_cast<unsigned char>(text[1])) != 0) {
    text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  }
  return text;
}

}  // namespace brenvik::cmd
