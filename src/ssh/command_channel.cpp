#include "ssh/command_channel.h"

#include "ssh/error_text.h"
#include "ssh/remote_command.h"

namespace brenvik::ssh {

CommandChannel::CommandChannel(std::string command) : command_(remoteCommandLine(command)) {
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
  // Only an open channel is closed: closing one the server refused would
  // send a close for a channel number the server never gave us, and sshd
  // answers that by dropping the whole connection.
  if (opened_) closeChannel();
}

std::optional<Error> CommandChannel::advance(ssh_session session) {
  auto failed = [&](const std::string& what) {
    phase_ = Phase::kEnded;
    return Error(what + ": " + plainSSHError(ssh_get_error(session)));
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
      if (rc != SSH_OK) {
        if (!sessionAlive(session)) return std::nullopt;  // the connection's loss, see kRequesting
        return failed("the host refused a new session (too many open? see MaxSessions in sshd_config)");
      }
      opened_ = true;
      phase_ = Phase::kRequesting;
      [[fallthrough]];
    }
    case Phase::kRequesting: {
      const int rc = ssh_channel_request_exec(channel_.get(), command_.c_str());
      if (rc == SSH_AGAIN) return std::nullopt;
      if (rc != SSH_OK) {
        // A request that failed because the connection died is not this
        // channel's failure: right after the steps the loop ends the session
        // and aborts every task with the connection's reason (over jump
        // hosts, the jump host's), which libssh's text here does not give.
        if (!sessionAlive(session)) return std::nullopt;
        return failed("exec request");
      }
      // Standard input stays open and empty: its end is what stops the
      // command (see remoteCommandLine).
      phase_ = Phase::kRunning;
      return std::nullopt;
    }
    case Phase::kRunning:
    case Phase::kEnded:
      return std::nullopt;
  }
  return std::nullopt;
}

void CommandChannel::endCommand() {
  ending_ = true;
  if (phase_ == Phase::kOpening) return;  // stepEnding closes it once open
  if (opened_) closeChannel();
  phase_ = Phase::kEnded;
}

bool CommandChannel::stepEnding(ssh_session session) {
  if (phase_ != Phase::kOpening) return false;
  const int rc = ssh_channel_open_session(channel_.get());
  if (rc == SSH_AGAIN && sessionAlive(session)) return true;
  if (rc == SSH_OK) {
    opened_ = true;
    closeChannel();
  }
  phase_ = Phase::kEnded;
  return false;
}

void CommandChannel::closeChannel() {
  if (!channel_ || !opened_ || closedLocally_) return;
  closedLocally_ = true;
  // After the server's close, ssh_channel_free sends the answering close.
  if (remoteClosed_) return;
  // libssh sends EOF first, which is what ends the remote command's tree.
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
  auto* c = static_cast<CommandChannel*>(self);
  if (isStderr != 0) {
    c->onErrorOutput(static_cast<const char*>(data), len);
    return static_cast<int>(len);
  }
  return static_cast<int>(c->onOutput(static_cast<const char*>(data), len));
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
