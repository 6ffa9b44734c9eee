#pragma once

#include <libssh/callbacks.h>

#include <optional>
#include <string>

#include "ssh/session.h"

namespace brenvik::ssh {

// A channel that runs one command, driven by the I/O thread without ever
// blocking it: open the channel, send the exec request, then take the
// command's output through callbacks until the server closes the channel.
// The command runs under the wrapper of remoteCommandLine, so ending our
// side of the channel ends its process tree on the host. A channel whose
// open failed is never closed or touched again. Subclasses decide what
// becomes of the output.
class CommandChannel : public ChannelTask {
 public:
  ~CommandChannel() override;

 protected:
  enum class Phase { kCreate, kOpening, kRequesting, kRunning, kEnded };

  explicit CommandChannel(std::string command);

  // Moves the channel through open and exec. Returns an error when either
  // failed (the phase is then ended); nothing while it is under way or running.
  std::optional<Error> advance(ssh_session session);

  // Standard output. Returns how many bytes were taken; bytes not taken stay
  // with libssh and hold the channel's window shut.
  virtual size_t onOutput(const char* data, size_t len) = 0;
  // Standard error; discarded unless a subclass wants it.
  virtual void onErrorOutput(const char*, size_t) {}
  virtual void onEOF() {}

  // Ends the command early: our side of the channel closes, which ends the
  // remote process tree. A channel still being opened is closed once the
  // open is through (stepEnding), so the host is never left with a session
  // nobody owns.
  void endCommand();
  // True once endCommand was called.
  bool ending() const { return ending_; }
  // Steps a channel that endCommand ended; false once it can be dropped.
  bool stepEnding(ssh_session session);

  // Closes our side of an open channel; the channel is freed with the task.
  void closeChannel();

  // The text of the command's ending: empty for exit status 0.
  std::optional<Error> exitError() const;
  std::optional<int> exitStatus() const { return exitStatus_; }
  std::optional<std::string> exitSignal() const { return exitSignal_; }

  ssh_channel channel() const { return channel_.get(); }
  Phase phase() const { return phase_; }
  bool remoteClosed() const { return remoteClosed_; }
  bool remoteEOF() const { return remoteEof_; }

 private:
  static int dataCallback(ssh_session, ssh_channel, void* data, uint32_t len, int isStderr, void* self);
  static void eofCallback(ssh_session, ssh_channel, void* self);
  static void closeCallback(ssh_session, ssh_channel, void* self);
  static void exitStatusCallback(ssh_session, ssh_channel, int status, void* self);
  static void exitSignalCallback(ssh_session, ssh_channel, const char* signal, int core, const char* errmsg,
                                 const char* lang, void* self);

  std::string command_;
  SSHChannelPtr channel_;
  ssh_channel_callbacks_struct callbacks_{};
  Phase phase_ = Phase::kCreate;
  bool opened_ = false;  // the server confirmed the channel
  bool ending_ = false;
  bool remoteEof_ = false;
  bool remoteClosed_ = false;
  bool closedLocally_ = false;
  std::optional<int> exitStatus_;
  std::optional<std::string> exitSignal_;
};

}  // namespace brenvik::ssh
