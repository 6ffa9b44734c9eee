#include "host/follow_log.h"

#include <utility>

#include "core/shell_quote.h"

namespace brenvik::host {

std::string followLogCommand(std::string_view logPath) {
  return "tail -n 0 -F " + shellQuote(logPath) + " 2>/dev/null";
}

Status followLog(ssh::Client& client, std::string_view logPath, std::shared_ptr<LineQueue> queue,
                 std::shared_ptr<DoneSignal> done) {
  return client.streamLines(followLogCommand(logPath), std::move(queue), std::move(done));
}

}  // namespace brenvik::host
