#pragma once

// The terminal UI loop over a model:
//
//   struct Model {
//     using Msg = std::variant<term::KeyMsg, term::MouseMsg, term::WindowSizeMsg, ...>;
//     term::Cmd<Msg> init();
//     term::Cmd<Msg> update(const Msg&);   // changes the model in place
//     std::string view() const;            // pure
//   };
//
// update and view run only on the loop's thread. Command tasks run on a
// small fixed pool of worker threads (WorkerPool); their messages come back
// through a queue that wakes the loop. Timers wait in the loop's poll(), on
// no thread. The loop redraws after messages, at most ~60 frames a second.
// A quit command ends the loop: queued tasks are dropped, options.stopTasks
// runs, and running tasks get WorkerPool::kStopWait to return before their
// threads are left behind; messages of tasks that finish later are dropped.
// ctrl+z and SIGTSTP suspend the program (see Runtime). The terminal is
// restored on every way out (see ProgramOptions for SIGTERM, SIGHUP and
// SIGINT). Without a terminal (and no sink) it fails with "could not open a
// terminal: ...".

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"
#include "term/cmd.h"
#include "term/events.h"
#include "term/program_options.h"

namespace brenvik::term {

template <class Model>
Status runProgram(Model& model, ProgramOptions options = {});

}  // namespace brenvik::term

#include "term/program_impl.h"  // IWYU pragma: export
