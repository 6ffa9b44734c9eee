#pragma once

// The terminal UI loop over a model:
//
//   struct Model {
//     using Msg = std::variant<term::KeyMsg, term::MouseMsg, term::WindowSizeMsg, ...>;
//     term::Cmd<Msg> Init();
//     term::Cmd<Msg> Update(const Msg&);   // changes the model in place
//     std::string View() const;            // pure
//   };
//
// Update and View run only on the loop's thread. Commands run on worker
// threads; their messages come back through a queue that wakes the loop.
// The loop redraws after messages, at most ~60 frames a second.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"
#include "term/cmd.h"
#include "term/events.h"

namespace brenvik::term {

struct ProgramOptions {
  int inputFd = 0;   // keys and mouse are read here
  int outputFd = 1;  // the terminal that is set up and drawn on
  bool altScreen = true;
  bool mouseCellMotion = true;
  // Tests: draw into this sink instead of outputFd, with a fixed size, and
  // leave the terminal modes alone (no raw mode, no alternate screen).
  std::function<void(std::string_view)> sink;
  std::optional<WindowSizeMsg> fixedSize;
};

template <class Model>
Status runProgram(Model& model, ProgramOptions options = {});

}  // namespace brenvik::term

#include "term/program_impl.h"  // IWYU pragma: export
