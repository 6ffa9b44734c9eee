#include "tui/run.h"

#include <cstdlib>
#include <utility>

#include "term/program.h"
#include "term/terminal_check.h"
#include "tui/model.h"

namespace brenvik::tui {

Status checkTerminal() { return term::requireCursorAddressing(std::getenv("TERM")); }

Status run(std::shared_ptr<ssh::Client> client, std::string logPath) {
  Model m = initialModel(std::move(client), std::move(logPath));
  term::ProgramOptions options;
  options.altScreen = true;
  options.mouseCellMotion = true;
  // However the loop ended, tasks waiting on the quit signal (the stream's
  // remote tail, the line watch) give up before the loop waits for them.
  options.stopTasks = [quit = m.quit] { quit->raise(); };
  Status status = term::runProgram(m, std::move(options));
  m.quit->raise();  // also when the loop never started
  return status;
}

// Blocking tasks per host (the line watch, a probe, a history load per
// slot), and a few more.
constexpr std::size_t kThreadsPerHost = 4;
constexpr std::size_t kSpareThreads = 4;

Status runFleet(std::vector<FleetHost> hosts) {
  const std::size_t count = hosts.size();
  Fleet f = initialFleet(std::move(hosts));
  term::ProgramOptions options;
  options.altScreen = true;
  options.mouseCellMotion = true;
  options.workerThreads = kThreadsPerHost * count + kSpareThreads;
  options.stopTasks = [quit = f.quit] { quit->raise(); };
  Status status = term::runProgram(f, std::move(options));
  f.quit->raise();
  return status;
}

}  // namespace brenvik::tui
