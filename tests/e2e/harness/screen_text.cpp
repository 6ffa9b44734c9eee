/*
 * Turns captured terminal text into facts a test can assert on: the highlighted tab, exact lines,
 * occurrences and the lines that carry text. activeLabel() needs the capture with its escapes, as
 * it finds the tab by its colour; the line helpers compare bytes as given, so escapes have to be
 * stripped first. waitUntil() is the polling loop for conditions built from these.
 */
#include "harness/screen_text.h"

#include <cctype>
#include <thread>

namespace brenvik::e2e {

std::string stripEscapes(const std::string& s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\x1b' && i + 1 < s.size() && s[i + 1] == '[') {
      std::size_t j = i + 2;
      while (j < s.size() && (std::isdigit(static_cast<unsigned char>(s[j])) || s[j] == ';' || s[j] == '?'))
        ++j;
      // Only a complete sequence is dropped: "\x1b[1;32mOK" becomes "OK", while one cut off before
      // its final letter stays in the output.
      if (j < s.size() && std::isalpha(static_cast<unsigned char>(s[j]))) {
        i = j;
        continue;
      }
    }
    out += s[i];
  }
  return out;
}

std::string activeLabel(const std::string& screenWithEscapes) {
  const auto p = screenWithEscapes.find("48;5;40m");
  if (p == std::string::npos) return "";
  // The colour code is 8 characters long, so this starts just behind it, at the text drawn on that
  // background.
  const std::string rest = stripEscapes(screenWithEscapes.substr(p + 8));
  const auto start = rest.find_first_not_of(' ');
  if (start == std::string::npos) return "";
  for (const std::string label : kTabLabels) {
    if (rest.compare(start, label.size(), label) == 0) return label;
  }
  return "";
}

bool hasLine(const std::string& screen, const std::string& line) {
  std::size_t start = 0;
  // `<=` lets the empty line after a final newline count: "a\n" has the lines "a" and "".
  while (start <= screen.size()) {
    const auto nl = screen.find('\n', start);
    if (screen.compare(start, nl == std::string::npos ? std::string::npos : nl - start, line) == 0)
      return true;
    if (nl == std::string::npos) break;
    start = nl + 1;
  }
  return false;
}

int countOf(const std::string& screen, const std::string& text) {
  int n = 0;
  // Moves on by one character, so overlapping matches count: "aa" is found twice in "aaa".
  for (auto p = screen.find(text); p != std::string::npos; p = screen.find(text, p + 1)) ++n;
  return n;
}

std::vector<std::string> shownLines(const std::string& screen) {
  std::vector<std::string> lines;
  std::size_t at = 0;
  while (at < screen.size()) {
    std::size_t nl = screen.find('\n', at);
    if (nl == std::string::npos) nl = screen.size();
    std::string line = screen.substr(at, nl - at);
    while (!line.empty() && line.back() == ' ') line.pop_back();
    if (!line.empty() && !line.starts_with("Pane is dead")) lines.push_back(std::move(line));
    at = nl + 1;
  }
  return lines;
}

bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // The condition is tried before the clock is read, so it runs at least once. Its own running
  // time is not cut short by the timeout.
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

}  // namespace brenvik::e2e
