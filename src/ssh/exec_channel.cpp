#include "ssh/exec_channel.h"

namespace brenvik::ssh {

ExecChannel::ExecChannel(std::string command, std::promise<CommandResult> result)
    : CommandChannel(std::move(command)), result_(std::move(result)) {}

ExecChannel::~ExecChannel() {
  if (!finished_) finish(Error("connection closed"));
}

bool ExecChannel::step(ssh_session session) {
  if (std::optional<Error> err = advance(session)) {
    finish(std::move(err));
    return false;
  }
  if (!remoteClosed()) return true;
  finish(exitError());
  return false;
}

void ExecChannel::abort(const Error& why) { finish(why); }

size_t ExecChannel::onOutput(const char* data, size_t len) {
  output_.append(data, len);
  return len;
}

void ExecChannel::finish(std::optional<Error> error) {
  if (finished_) return;
  finished_ = true;
  result_.set_value(CommandResult{std::move(output_), std::move(error)});
}

}  // namespace brenvik::ssh
