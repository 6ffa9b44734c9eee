#include "ssh/client.h"

#include <fmt/format.h>

#include <future>

#include "ssh/auth.h"
#include "ssh/connect.h"
#include "ssh/exec_channel.h"
#include "ssh/session.h"
#include "ssh/target.h"

namespace brenvik::ssh {

Client::Client(std::shared_ptr<Session> session, std::string host)
    : session_(std::move(session)), host_(std::move(host)) {}

Client::~Client() { close(); }

CommandResult Client::runCommand(std::string_view command) {
  if (!session_) return CommandResult{"", Error("not connected")};
  std::promise<CommandResult> promise;
  std::future<CommandResult> future = promise.get_future();
  session_->post([promise = std::move(promise), cmd = std::string(command)](Session* s) mutable {
    if (s == nullptr) {
      promise.set_value(CommandResult{"", Error("connection closed")});
      return;
    }
    s->addTask(std::make_unique<ExecChannel>(std::move(cmd), std::move(promise)));
  });
  return future.get();
}

void Client::close() {
  if (session_) session_->close();
}

Result<std::shared_ptr<Client>> connect(std::string_view target, std::int64_t port,
                                        std::string_view keyPath) {
  Result<Target> t = parseTarget(target);
  if (!t) return std::unexpected(t.error());
  Result<AuthMethods> methods = buildAuthMethods(keyPath);
  if (!methods) return std::unexpected(Error::wrap("auth setup failed", methods.error()));

  const std::string address = fmt::format("{}:{}", t->host, port);
  Result<SSHSessionPtr> ssh = dialAndAuthenticate(*t, port, std::move(*methods));
  if (!ssh) return std::unexpected(Error::wrap("dial " + address, ssh.error()));

  Result<std::shared_ptr<Session>> session = Session::start(std::move(*ssh));
  if (!session) return std::unexpected(Error::wrap("dial " + address, session.error()));
  return std::make_shared<Client>(std::move(*session), t->host);
}

}  // namespace brenvik::ssh
