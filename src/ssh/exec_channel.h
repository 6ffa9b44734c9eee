#pragma once

#include <future>
#include <string>

#include "ssh/command_channel.h"

namespace brenvik::ssh {

// Runs one command to its end and collects its standard output; the result
// (output kept also on failure) goes to the promise.
class ExecChannel final : public CommandChannel {
 public:
  ExecChannel(std::string command, std::promise<CommandResult> result);
  ~ExecChannel() override;

  bool step(ssh_session session) override;
  void abort(const Error& why) override;

 private:
  size_t onOutput(const char* data, size_t len) override;
  void finish(std::optional<Error> error);

  std::promise<CommandResult> result_;
  std::string output_;
  bool finished_ = false;
};

}  // namespace brenvik::ssh
