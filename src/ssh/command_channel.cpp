#include "ssh/command_channel.h"

namespace brenvik::ssh {

CommandChannel::CommandChannel(std::string command) : command_(std::move(command)) {
  callbacks_.userdata = this;
  callbacks_.channel_data_function = &CommandChannel::dataCallback;
  callbacks_.channel_eof_function = &CommandChannel::eofCallback;
  callbacks_.channel_close_function = &CommandChannel::closeCallback;
  callbacks_.channel_exit_status_function = &CommandChannel::exitStatusCallback;
  callbacks_.channel_exit_signal_function = &CommandChannel::exitSignalCallback;
  ssh_callbacks_init(&callbacks_);
}

CommandChannel::~CommandChannel() {
  if (!channel_) return;
  // libssh may keep the channel until the server's close arrives: it must
  // not call back into this object any more.
  ssh_remove_channel_callbacks(channel_.get(), &callbacks_);
  if (!remoteClosed_ && !closedLocally_) ssh_channel_close(channel_.get());
}

std::optional<Error> CommandChannel::advance(ssh_session session) {
  auto failed = [&](const char* what) {
    phase_ = Phase::kEnded;
    return Error(std::string(what) + ": " + ssh_get_error(session));
  };
  switch (phase_) {
    case Phase::kCreate:
      channel_.reset(ssh_channel_new(session));
      if (!channel_) return failed("cannot create a channel");
      // Callbacks go in before the channel opens, so no byte passes them by.
      if (ssh_set_channel_callbacks(channel_.get(), &callbacks_) != SSH_OK)
        return failed("channel callbacks");
      phase_ = Phase::kOpening;
      [[fallthrough]];
    case Phase::kOpening: {
      const int rc = ssh_channel_open_session(channel_.get());
      if (rc == SSH_AGAIN) return std::nullopt;
      if (rc != SSH_OK) return failed("open session");
      phase_ = Phase::kRequesting;
      [[fallthrough]];
    }
    case Phase::kRequesting: {
      const int rc = ssh_channel_request_exec(channel_.get(), command_.c_str());
      if (rc == SSH_AGAIN) return std::nullopt;
      if (rc != SSH_OK) return failed("exec request");
      // Standard input stays empty.
      ssh_channel_send_eof(channel_.get());
      phase_ = Phase::kRunning;
      return std::nullopt;
    }
    case Phase::kRunning:
    case Phase::kEnded:
      return std::nullopt;
  }
  return std::nullopt;
}

void CommandChannel::closeChannel(bool signalFirst) {
  if (!channel_ || closedLocally_) return;
  closedLocally_ = true;
  if (remoteClosed_) return;
  if (signalFirst && phase_ == Phase::kRunning) ssh_channel_request_send_signal(channel_.get(), "TERM");
  ssh_channel_close(channel_.get());
}

std::optional<Error> CommandChannel::exitError() const {
  if (exitStatus_) {
    if (*exitStatus_ == 0) return std::nullopt;
    return Error("Process exited with status " + std::to_string(*exitStatus_));
  }
  if (exitSignal_) return Error("Process exited with signal " + *exitSignal_);
  return Error("remote command exited without exit status or exit signal");
}

int CommandChannel::dataCallback(ssh_session, ssh_channel, void* data, uint32_t len, int isStderr,
                                 void* self) {
  if (isStderr != 0) return static_cast<int>(len);
  return static_cast<int>(static_cast<CommandChannel*>(self)->onOutput(static_cast<const char*>(data), len));
}

void CommandChannel::eofCallback(ssh_session, ssh_channel, void* self) {
  auto* c = static_cast<CommandChannel*>(self);
  c->remoteEof_ = true;
  c->onEOF();
}

void CommandChannel::closeCallback(ssh_session, ssh_channel, void* self) {
  auto* c = static_cast<CommandChannel*>(self);
  c->remoteEof_ = true;
  c->remoteClosed_ = true;
}

void CommandChannel::exitStatusCallback(ssh_session, ssh_channel, int status, void* self) {
  static_cast<CommandChannel*>(self)->exitStatus_ = status;
}

void CommandChannel::exitSignalCallback(ssh_session, ssh_channel, const char* signal, int, const char*,
                                        const char*, void* self) {
  static_cast<CommandChannel*>(self)->exitSignal_ = signal != nullptr ? signal : "";
}

}  // namespace brenvik::ssh
