#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/done_signal.h"
#include "core/error.h"
#include "core/line_queue.h"
#include "parser/aggregate.h"

namespace brenvik::sshclient {

// What a remote command printed on standard output, and how it ended. The
// output is kept also when the command failed.
struct CommandResult {
  std::string output;
  std::optional<Error> error;  // non-zero or missing exit status, lost connection, ...
};

// CPU and memory of the monitored host.
struct SysStatsSample {
  double cpu = 0;             // percent of all CPU time
  std::int64_t memUsed = 0;   // MiB
  std::int64_t memTotal = 0;  // MiB
};

class Session;  // the connection and the thread that owns it

// The one SSH connection to the monitored host. Made by Connect; every
// method may be called from any thread. After Close, calls fail with an
// error instead of touching the connection.
class Client {
 public:
  Client(std::shared_ptr<Session> session, std::string host);
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // The host part of the target exactly as typed.
  const std::string& Host() const { return host_; }

  // Runs one command in a session of its own and collects its output.
  CommandResult RunCommand(std::string_view command);

  // Follows the log with tail on the host and queues every new line until
  // done is raised. Returns once the remote command runs.
  Status StreamLines(std::string_view logPath, std::shared_ptr<LineQueue> queue,
                     std::shared_ptr<DoneSignal> done);

  // CPU and memory from /proc on the host.
  Result<SysStatsSample> SysStats();

  // The aggregation job over the current and rotated logs; days is the
  // look-back (2 for a day, 8 for a week) minus one.
  Result<parser::AggregatedHistory> LoadAggregatedHistory(std::string_view logPath, int days);

  // Closes the connection; sessions still open end with an error.
  void Close();

 private:
  std::shared_ptr<Session> session_;
  std::string host_;
};

// Opens the connection: target "user@host", port, key path ("" for the
// default key files). Agent first, then key files; host key checked against
// $HOME/.ssh/known_hosts.
Result<std::shared_ptr<Client>> Connect(std::string_view target, std::int64_t port, std::string_view keyPath);

}  // namespace brenvik::sshclient
