/*
 * Keeps one client usable while the sessions beneath it are replaced. The connect functions turn a
 * resolved link into a plan, dial it and hand both to a Client; reconnect dials the same plan
 * again and swaps the new sessions in. Callers copy the session pointers under mu_ and work on
 * them after unlocking, so slow network work does not hold that lock. Once closed_ is set it stays
 * set, and a dial that finishes later is discarded.
 */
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

Client::Client(LinkSessions link, std::string host, std::shared_ptr<LinkPlan> plan)
    : session_(std::move(link.target)),
      jumps_(std::move(link.jumps)),
      jumpAddresses_(std::move(link.jumpAddresses)),
      host_(std::move(host)),
      plan_(std::move(plan)) {}

Client::Client(std::string host, std::shared_ptr<LinkPlan> plan, Error notConnected)
    : notConnected_(std::move(notConnected)), host_(std::move(host)), plan_(std::move(plan)) {}

Client::~Client() { close(); }

std::shared_ptr<Session> Client::session() const {
  std::lock_guard lock(mu_);
  return session_;
}

CommandResult Client::runCommand(std::string_view command, RunOptions options) {
  // This copy keeps the session object alive until the command returns, even if reconnect replaces
  // session_ meanwhile.
  std::shared_ptr<Session> s = session();
  if (!s) return CommandResult{"", Error("not connected")};
  return runOnSession(*s, command, std::move(options));
}

// Takes one snapshot under the lock, so that the jump sessions and their addresses, which are
// paired by index, come from the same dial.
std::optional<Error> Client::linkError() const {
  std::shared_ptr<Session> s;
  std::vector<std::shared_ptr<Session>> jumps;
  std::vector<std::string> addresses;
  {
    std::lock_guard lock(mu_);
    s = session_;
    jumps = jumps_;
    addresses = jumpAddresses_;
    if (!s && notConnected_) return notConnected_;
  }
  if (!s) return Error("not connected");
  // The target's link runs through the jump hosts: the first of them that
  // is down is the reason, whatever the target's session says by then.
  if (!closed()) {
    for (size_t i = 0; i < jumps.size(); ++i) {
      if (std::optional<Error> down = jumps[i]->linkError()) return lostThrough(addresses[i], *down);
    }
  }
  return s->linkError();
}

bool Client::closed() const {
  std::lock_guard lock(mu_);
  return closed_;
}

// Takes reconnectMu_ for the whole call and mu_ only in short stretches, in that order. A failed
// dial returns before the swap, so the present session and any stored first-dial error stay as
// they were.
Status Client::reconnect() {
  std::lock_guard one(reconnectMu_);
  {
    std::lock_guard lock(mu_);
    if (closed_) return fail("connection closed");
  }
  if (!plan_) return fail("cannot reconnect: the client was not made by connect");
  Result<LinkSessions> fresh = dialLink(*plan_, false);
  if (!fresh) return std::unexpected(fresh.error());
  LinkSessions old;
  {
    std::lock_guard lock(mu_);
    // close() may have run during the dial. It could not see the new sessions, so they are put in
    // `old` and closed below instead of being installed.
    if (closed_) {
      old = std::move(*fresh);
    } else {
      old.target = std::exchange(session_, std::move(fresh->target));
      old.jumps = std::exchange(jumps_, std::move(fresh->jumps));
      jumpAddresses_ = std::move(fresh->jumpAddresses);
      notConnected_.reset();
    }
  }
  old.close();
  // A close() arriving after the swap has already closed the new sessions, so success must not be
  // reported.
  std::lock_guard lock(mu_);
  if (closed_) return fail("connection closed");
  return {};
}

// Sets the flag and copies the pointers under one lock, so a reconnect either sees the flag or has
// its new sessions closed here. The pointers are copied, not moved out, so linkError can still ask
// the target's session afterwards.
void Client::close() {
  LinkSessions link;
  {
    std::lock_guard lock(mu_);
    closed_ = true;
    link.target = session_;
    link.jumps = jumps_;
  }
  link.close();
}

namespace {

// The plan of a link: the resolved hops and, per hop, the keys read from its
// files (the agent is asked again per dial).
Result<std::shared_ptr<LinkPlan>> planLink(const ResolvedLink& link, ConnectOptions options) {
  auto plan = std::make_shared<LinkPlan>();
  plan->link = link;
  plan->options = options;
  for (const Hop& hop : link.hops) {
    Result<AuthMethods> methods = buildAuthMethods(hop.identity);
    if (!methods) {
      // Compares addresses, which works because the loop takes hops by reference; the last hop is
      // the target, those before it are jump hosts.
      const std::string context = &hop == &link.hops.back()
                                      ? "auth setup failed"
                                      : "auth setup failed for jump host " + hopAddress(hop);
      return std::unexpected(Error::wrap(context, methods.error()));
    }
    methods->agent.reset();  // looked up again per dial
    plan->methods.push_back(std::move(*methods));
  }
  return plan;
}

}  // namespace

Result<std::shared_ptr<Client>> connect(const ResolvedLink& link, std::string host, ConnectOptions options) {
  Result<std::shared_ptr<LinkPlan>> plan = planLink(link, options);
  if (!plan) return std::unexpected(plan.error());
  Result<LinkSessions> sessions = dialLink(**plan, true);
  if (!sessions) return std::unexpected(sessions.error());
  return std::make_shared<Client>(std::move(*sessions), std::move(host), std::move(*plan));
}

Result<std::shared_ptr<Client>> connectOrStandBy(const ResolvedLink& link, std::string host,
                                                 ConnectOptions options) {
  Result<std::shared_ptr<LinkPlan>> plan = planLink(link, options);
  if (!plan) return std::unexpected(plan.error());
  Result<LinkSessions> sessions = dialLink(**plan, false);
  // The plan goes into the unconnected client too, as reconnect refuses to run without one.
  if (!sessions) return std::make_shared<Client>(std::move(host), std::move(*plan), sessions.error());
  return std::make_shared<Client>(std::move(*sessions), std::move(host), std::move(*plan));
}

Result<std::shared_ptr<Client>> connect(std::string_view target, std::int64_t port,
                                        const IdentityOptions& identity, ConnectOptions options) {
  Result<Target> t = parseTarget(target);
  if (!t) return std::unexpected(t.error());
  // Checked before the cast to 16 bits, where 65558 would silently become 22.
  if (port < 1 || port > 65535) return fail("invalid port " + std::to_string(port));
  const std::string home = homeDir();
  // A failed lookup is not fatal: the user from the target stands in.
  Result<std::string> localUser = localUserName();
  LinkRequest request{.target = *t,
                      .port = static_cast<std::uint16_t>(port),
                      .configFiles = configFilesFor(std::nullopt, home),
                      .home = home,
                      .localUser = localUser.value_or(t->user)};
  request.identityFiles = identity.files;
  Result<ResolvedLink> link = resolveLink(request);
  if (!link) return std::unexpected(link.error());
  // Only ever switches the option on, and for the target alone; false leaves what the config
  // resolved to.
  if (identity.identitiesOnly) link->hops.back().identity.identitiesOnly = true;
  return connect(*link, t->host, options);
}

}  // namespace brenvik::ssh
