#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "core/done_signal.h"
#include "core/error.h"
#include "core/line_queue.h"
#include "ssh/client.h"

namespace brenvik::host {

// The text run on the host to follow a log: tail from the end, by name
// (rotation-proof), error output discarded. The path is quoted as one word,
// so nothing in it is expanded or run by the remote shell.
std::string followLogCommand(std::string_view logPath);

// Follows the log on the host and queues every new line until done is
// raised. Returns once the remote command runs.
Status followLog(ssh::Client& client, std::string_view logPath, std::shared_ptr<LineQueue> queue,
                 std::shared_ptr<DoneSignal> done);

}  // namespace brenvik::host
