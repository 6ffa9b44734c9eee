/*
 * Runs ssh through a small sh wrapper inside a private mount namespace, where the given home
 * covers the user's real one. The environment is adjusted to match, and a status that means the
 * setup failed becomes an error instead of a result.
 */
#include "harness/openssh_client.h"

#include <pwd.h>
#include <unistd.h>

namespace brenvik::e2e {
namespace {

// The exit status the wrapper gives when the bind mount failed (ssh's own
// failures are 255).
constexpr int kNoNamespace = 125;

}  // namespace

Result<RunResult> runOpenSSH(const std::vector<std::string>& args, const std::string& home,
                             const std::string& agentSocket, std::chrono::milliseconds timeout) {
  passwd* pw = ::getpwuid(::geteuid());
  if (pw == nullptr || pw->pw_dir == nullptr) return fail("no password entry for the user");
  // The two directories travel as "$1" and "$2", so blanks or quotes in them need no escaping.
  // After shift 2, "$@" holds just the caller's arguments, and exec makes ssh's exit status the
  // wrapper's own.
  std::vector<std::string> argv{"unshare",
                                "--mount",
                                "--propagation",
                                "private",
                                "sh",
                                "-c",
                                "mount --bind \"$1\" \"$2\" || exit " + std::to_string(kNoNamespace) +
                                    "; shift 2; exec ssh -o BatchMode=yes -o ConnectTimeout=10 \"$@\"",
                                "sh",
                                home,
                                pw->pw_dir};
  argv.insert(argv.end(), args.begin(), args.end());
  RunOptions o{.timeout = timeout};
  o.env.set = {{"HOME", home}};
  o.env.unset = {"DISPLAY", "SSH_ASKPASS"};
  if (agentSocket.empty()) {
    o.env.unset.push_back("SSH_AUTH_SOCK");
  } else {
    o.env.set.push_back({"SSH_AUTH_SOCK", agentSocket});
  }
  RunResult r = run(argv, o);
  // Status 255, ssh's own failure, passes through as a result for the caller to judge.
  if (r.status == kNoNamespace || r.status == -1)
    return fail("ssh in a mount namespace with HOME over " + std::string(pw->pw_dir) + ": " + describe(r));
  return r;
}

}  // namespace brenvik::e2e
