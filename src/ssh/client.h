#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/done_signal.h"
#include "core/error.h"
#include "core/line_queue.h"
#include "ssh/auth.h"
#include "ssh/stream_status.h"

namespace brenvik::ssh {

// What a remote command printed on standard output, and how it ended. The
// output is kept also when the command failed.
struct CommandResult {
  std::string output;
  std::optional<Error> error;  // non-zero or missing exit status, lost connection, ...
};

// Limits on one remote command. When the timeout passes or cancel is
// raised, the command fails at once ("timed out after 10 s", "cancelled"),
// its channel is ended and its process tree on the host is stopped.
struct RunOptions {
  std::optional<std::chrono::milliseconds> timeout;  // none: no limit but the link's
  std::shared_ptr<DoneSignal> cancel;                // e.g. the dashboard's quit signal
};

// How the link watches the host: after each keepaliveInterval without a
// packet from the server a keepalive that wants a reply goes out; once
// keepaliveCountMax intervals in a row passed in silence (45 s by default)
// the link is lost.
struct ConnectOptions {
  std::chrono::milliseconds keepaliveInterval = std::chrono::seconds(15);
  int keepaliveCountMax = 3;
};

class Session;        // the connection and the thread that owns it
struct LinkPlan;      // how to dial and authenticate again
struct LinkSessions;  // the target's session and those of the jump hosts before it
struct ResolvedLink;  // the hops, resolved through the ssh config

// The one SSH connection to the monitored host. Made by connect; every
// method may be called from any thread. After close, calls fail with an
// error instead of touching the connection.
class Client {
 public:
  Client(std::shared_ptr<Session> session, std::string host, std::shared_ptr<LinkPlan> plan = nullptr);
  // A client over jump hosts: their sessions carry the target's.
  Client(LinkSessions link, std::string host, std::shared_ptr<LinkPlan> plan);
  // A client whose first dial failed (why): linkError says why until a
  // reconnect brings the link up.
  Client(std::string host, std::shared_ptr<LinkPlan> plan, Error notConnected);
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // The host part of the target exactly as typed.
  const std::string& host() const { return host_; }

  // Runs one command in a session of its own and collects its output.
  CommandResult runCommand(std::string_view command, RunOptions options = {});

  // Runs command on a channel of its own and queues every line of its
  // output until the output ends or done is raised. Returns once the remote
  // command runs. While the queue is full the channel is left unread, so no
  // line is dropped and the other channels keep flowing. A line over 1 MiB
  // is skipped and counted. When the stream ends, for whatever reason, the
  // status (if given) gets its end and then the queue is closed, so a
  // waiting drain wakes. The queue is reopened when the stream starts.
  Status streamLines(std::string command, std::shared_ptr<LineQueue> queue, std::shared_ptr<DoneSignal> done,
                     std::shared_ptr<StreamStatus> status = nullptr);

  // Why the link is down (lost or closed), or nothing while it is up. A jump
  // host's lost link is named: "connection lost: jump host bast:22: ...".
  std::optional<Error> linkError() const;

  // Dials and authenticates again the way connect did, every jump host
  // first (the agent is asked
  // again; unlocked keys are reused, never a prompt), checks the host key
  // against known_hosts again, and replaces the session; the old one is
  // closed and whatever still ran on it fails. Bounded by the connect
  // timeouts. Fails after close() or for a client connect did not make.
  Status reconnect();

  // Closes the connection; sessions still open end with an error.
  void close();

 private:
  std::shared_ptr<Session> session() const;
  bool closed() const;

  mutable std::mutex mu_;
  std::shared_ptr<Session> session_;
  std::vector<std::shared_ptr<Session>> jumps_;  // in dialling order, under mu_
  std::vector<std::string> jumpAddresses_;
  bool closed_ = false;
  std::optional<Error> notConnected_;  // why there is no session yet, under mu_
  std::mutex reconnectMu_;             // one reconnect at a time
  std::string host_;
  std::shared_ptr<LinkPlan> plan_;  // used under reconnectMu_
};

// Opens the connection along a resolved link (see resolveLink): every hop
// dialled in order, each host key checked against that hop's known_hosts
// files, each hop authenticated with its own identity (agent first, then
// its key files). `host` is the target's host as typed.
Result<std::shared_ptr<Client>> connect(const ResolvedLink& link, std::string host,
                                        ConnectOptions options = {});

// One host of several: connect, but the hops dialled without asking on the
// terminal (several hosts dial at once), and a failed dial is no error: the
// client comes back not connected, its linkError the failure, for reconnect
// to try again. Only keys that cannot be read at all are an error.
Result<std::shared_ptr<Client>> connectOrStandBy(const ResolvedLink& link, std::string host,
                                                 ConnectOptions options = {});

// connect for target "user@host" and port, with the key files to use
// (none named: the default ones), resolved through HOME/.ssh/config and
// /etc/ssh/ssh_config (port and key files winning, as -p and -i do).
Result<std::shared_ptr<Client>> connect(std::string_view target, std::int64_t port,
                                        const IdentityOptions& identity, ConnectOptions options = {});

}  // namespace brenvik::ssh
