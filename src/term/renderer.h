#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace brenvik::term {

// Draws whole-screen frames on a terminal, writing only what changed since
// the previous frame. Every line is cut to the terminal width (escape
// sequences kept whole), the frame to its height. Each frame goes out in one
// write, wrapped in synchronized output so the terminal shows it at once;
// a frame identical to the previous one writes nothing.
class Renderer {
 public:
  using Sink = std::function<void(std::string_view)>;

  Renderer(Sink sink, int width, int height);

  // A new terminal size: the next frame repaints the whole screen.
  void resize(int width, int height);

  void render(std::string_view frame);

  // The bytes render() would write for the frame, leaving the state as if
  // they had been written.
  std::string diff(std::string_view frame);

 private:
  Sink sink_;
  int width_;
  int height_;
  bool full_ = true;
  std::vector<std::string> lines_;  // what is on screen, cut to size
};

}  // namespace brenvik::term
