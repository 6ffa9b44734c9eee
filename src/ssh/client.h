#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/done_signal.h"
#include "core/error.h"
#include "core/line_queue.h"

namespace brenvik::ssh {

// What a remote command printed on standard output, and how it ended. The
// output is kept also when the command failed.
struct CommandResult {
  std::string output;
  std::optional<Error> error;  // non-zero or missing exit status, lost connection, ...
};

class Session;  // the connection and the thread that owns it

// The one SSH connection to the monitored host. Made by connect; every
// method may be called from any thread. After close, calls fail with an
// error instead of touching the connection.
class Client {
 public:
  Client(std::shared_ptr<Session> session, std::string host);
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // The host part of the target exactly as typed.
  const std::string& host() const { return host_; }

  // Runs one command in a session of its own and collects its output.
  CommandResult runCommand(std::string_view command);

  // Runs command on a channel of its own and queues every line of its
  // output until the output ends or done is raised. Returns once the remote
  // command runs. While the queue is full the channel is left unread, so no
  // line is dropped and the other channels keep flowing.
  Status streamLines(std::string command, std::shared_ptr<LineQueue> queue, std::shared_ptr<DoneSignal> done);

  // Closes the connection; sessions still open end with an error.
  void close();

 private:
  std::shared_ptr<Session> session_;
  std::string host_;
};

// Opens the connection: target "user@host", port, key path ("" for the
// default key files). Agent first, then key files; host key checked against
// $HOME/.ssh/known_hosts.
Result<std::shared_ptr<Client>> connect(std::string_view target, std::int64_t port, std::string_view keyPath);

}  // namespace brenvik::ssh
