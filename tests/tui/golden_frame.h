#pragma once

// Frames held against golden files in tests/tui/golden, one per state and
// terminal size; with BRENVIK_UPDATE_GOLDENS set the files are rewritten
// from what is drawn instead.

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace brenvik::tui::testing {

// A frame as its golden file holds it: one line per row, trailing blanks
// left out so that a diff shows only what is drawn.
inline std::string goldenText(const std::vector<std::string>& lines) {
  std::string out;
  for (std::string line : lines) {
    while (!line.empty() && line.back() == ' ') line.pop_back();
    out += line + "\n";
  }
  return out;
}

// The frame `lines` of `state` drawn at w x h against its golden file
// STATE_WxH.txt.
inline void expectGoldenFrame(const std::string& state, int w, int h, const std::vector<std::string>& lines) {
  const std::string name = state + "_" + std::to_string(w) + "x" + std::to_string(h) + ".txt";
  SCOPED_TRACE(name);
  const std::string path = std::string(BRENVIK_SOURCE_DIR) + "/tests/tui/golden/" + name;
  const std::string frame = goldenText(lines);
  if (std::getenv("BRENVIK_UPDATE_GOLDENS") != nullptr) {
    std::ofstream(path) << frame;
    return;
  }
  std::ifstream in(path);
  std::ostringstream golden;
  golden << in.rdbuf();
  EXPECT_EQ(frame, golden.str()) << "BRENVIK_UPDATE_GOLDENS=1 rewrites " << name;
}

}  // namespace brenvik::tui::testing
