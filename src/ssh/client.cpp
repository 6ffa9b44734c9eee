#include "ssh/client.h"

#include <fmt/format.h>

#include <future>

#include "ssh/auth.h"
#include "ssh/connect.h"
#include "ssh/exec_channel.h"
#include "ssh/session.h"
#include "ssh/target.h"

namespace brenvik::ssh {

Client::Client(std::shared_ptr<Session> session, std::string host, std::shared_ptr<LinkPlan> plan)
    : session_(std::move(session)), host_(std::move(host)), plan_(std::move(plan)) {}

Client::~Client() { close(); }

std::shared_ptr<Session> Client::session() const {
  std::lock_guard lock(mu_);
  return session_;
}

CommandResult Client::runCommand(std::string_view command, RunOptions options) {
  std::shared_ptr<Session> s = session();
  if (!s) return CommandResult{"", Error("not connected")};
  return runOnSession(*s, command, std::move(options));
}

std::optional<Error> Client::linkError() const {
  std::shared_ptr<Session> s = session();
  if (!s) return Error("not connected");
  return s->linkError();
}

Status Client::reconnect() {
  std::lock_guard one(reconnectMu_);
  {
    std::lock_guard lock(mu_);
    if (closed_) return fail("connection closed");
  }
  if (!plan_) return fail("cannot reconnect: the client was not made by connect");
  Result<std::shared_ptr<Session>> fresh = dialSession(*plan_);
  if (!fresh) return std::unexpected(fresh.error());
  std::shared_ptr<Session> old;
  {
    std::lock_guard lock(mu_);
    if (closed_) {
      old = std::move(*fresh);
    } else {
      old = std::exchange(session_, std::move(*fresh));
    }
  }
  if (old) old->close();
  std::lock_guard lock(mu_);
  if (closed_) return fail("connection closed");
  return {};
}

void Client::close() {
  std::shared_ptr<Session> s;
  {
    std::lock_guard lock(mu_);
    closed_ = true;
    s = session_;
  }
  if (s) s->close();
}

Result<std::shared_ptr<Client>> connect(std::string_view target, std::int64_t port,
                                        const IdentityOptions& identity, ConnectOptions options) {
  Result<Target> t = parseTarget(target);
  if (!t) return std::unexpected(t.error());
  Result<AuthMethods> methods = buildAuthMethods(identity);
  if (!methods) return std::unexpected(Error::wrap("auth setup failed", methods.error()));

  auto plan = std::make_shared<LinkPlan>();
  plan->target = *t;
  plan->port = port;
  plan->address = fmt::format("{}:{}", t->host, port);
  plan->methods = std::move(*methods);
  plan->options = options;
  Result<std::shared_ptr<Session>> session = dialSession(*plan);
  if (!session) return std::unexpected(session.error());
  return std::make_shared<Client>(std::move(*session), t->host, std::move(plan));
}

}  // namespace brenvik::ssh
