/*
 * Runs an ssh-agent on a socket in the object's own directory; the ssh-add calls reach it through
 * SSH_AUTH_SOCK.
 */
#include "harness/agent.h"

#include <thread>

namespace brenvik::e2e {

Result<Agent> Agent::start() {
  Agent a;
  a.socket_ = a.dir_.file("agent.sock");
  // With -D the agent stays in the foreground, so the spawned process is the agent itself and
  // running() can tell when it died.
  auto proc = Process::spawn({"ssh-agent", "-D", "-a", a.socket_}, {.stdoutPath = a.dir_.file("agent.log"),
                                                                    .stderrPath = a.dir_.file("agent.log")});
  if (!proc) return std::unexpected(proc.error());
  a.agent_ = std::move(*proc);
  // The socket file signals readiness: 250 polls 20 ms apart wait about 5 s, less if the agent
  // exits.
  for (int i = 0; i < 250; ++i) {
    if (fileExists(a.socket_)) return a;
    if (!a.agent_.running()) break;
    std::this_thread::sleep_for(20ms);
  }
  return fail("ssh-agent did not start: " + readFile(a.dir_.file("agent.log")));
}

Status Agent::add(const std::string& privateKeyPath) const {
  // Without these two variables ssh-add cannot open a graphical passphrase prompt.
  RunResult r = run(
      {"ssh-add", "-q", privateKeyPath},
      {.env = {.set = {{"SSH_AUTH_SOCK", socket_}}, .unset = {"DISPLAY", "SSH_ASKPASS"}}, .timeout = 20s});
  if (r.status != 0) return fail("ssh-add " + privateKeyPath + ": " + describe(r));
  return {};
}

Status Agent::removeAll() const {
  RunResult r = run({"ssh-add", "-D"}, {.env = {.set = {{"SSH_AUTH_SOCK", socket_}}}, .timeout = 20s});
  if (r.status != 0) return fail("ssh-add -D: " + describe(r));
  return {};
}

std::string Agent::list() const {
  RunResult r = run({"ssh-add", "-L"}, {.env = {.set = {{"SSH_AUTH_SOCK", socket_}}}, .timeout = 20s});
  // ssh-add -L also exits nonzero when the agent holds no keys, so empty means no keys or a
  // failure.
  return r.status == 0 ? r.out : std::string();
}

}  // namespace brenvik::e2e
