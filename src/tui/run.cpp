#include "tui/run.h"

#include <utility>

#include "term/program.h"
#include "tui/model.h"

namespace brenvik::tui {

Status run(std::shared_ptr<ssh::Client> client, std::string logPath) {
  Model m = initialModel(std::move(client), std::move(logPath));
  term::ProgramOptions options;
  options.altScreen = true;
  options.mouseCellMotion = true;
  Status status = term::runProgram(m, std::move(options));
  // However the loop ended, the stream's remote tail must stop with it.
  m.quit->raise();
  return status;
}

}  // namespace brenvik::tui
