#pragma once

#include <chrono>
#include <future>
#include <optional>
#include <string>

#include "ssh/command_channel.h"

namespace brenvik::ssh {

// Runs one command to its end and collects its standard output; the result
// (output kept also on failure) goes to the promise. A deadline or cancel()
// fails the command at once and ends it on the host.
class ExecChannel final : public CommandChannel {
 public:
  ExecChannel(std::string command, std::promise<CommandResult> result,
              std::optional<std::chrono::milliseconds> timeout = std::nullopt);
  ~ExecChannel() override;

  bool step(ssh_session session, std::chrono::steady_clock::time_point now) override;
  void abort(const Error& why) override;
  std::optional<std::chrono::steady_clock::time_point> wakeAt() const override;

  // The caller gave up ("cancelled"): fail now, end the command.
  void cancel();

 private:
  size_t onOutput(const char* data, size_t len) override;
  void finish(std::optional<Error> error);

  std::promise<CommandResult> result_;
  std::string output_;
  bool finished_ = false;
  std::optional<std::chrono::milliseconds> timeout_;
  std::optional<std::chrono::steady_clock::time_point> deadline_;
};

// Runs command on the session under the options' limits (any thread).
CommandResult runOnSession(Session& session, std::string_view command, RunOptions options);

}  // namespace brenvik::ssh
