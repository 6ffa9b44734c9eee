#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace brenvik::e2e {

// Reading the dashboard's frame as tmux captures it.

// The help line at the bottom of every full frame.
inline constexpr const char* kHelpLine = "[1] LIVE   [2] 1 DAY   [3] 1 WEEK   [4] ERRORS   [Q] QUIT";
// The tab labels, in order.
inline constexpr const char* kTabLabels[] = {"[1] LIVE", "[2] 1 DAY", "[3] 1 WEEK", "[4] ERRORS"};

// The screen without its CSI sequences. No std::regex: watching threads call
// this, and a regex compiled on two threads races on the locale's lazily
// filled narrow() table.
std::string stripEscapes(const std::string& screenWithEscapes);

// The tab label drawn on the green background, or "" when there is none.
std::string activeLabel(const std::string& screenWithEscapes);

// Whether one line of the screen is exactly `line`.
bool hasLine(const std::string& screen, const std::string& line);

// The number of times `text` is on the screen.
int countOf(const std::string& screen, const std::string& text);

// The lines of a screen capture without trailing blanks, blank lines and
// tmux's own note on an ended command ("Pane is dead ...").
std::vector<std::string> shownLines(const std::string& screen);

// Polls `condition` every 50 ms until it holds or `timeout` passed.
bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout);

}  // namespace brenvik::e2e
