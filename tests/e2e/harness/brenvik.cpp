/*
 * Runs one program to completion through run(), with a terminal-like environment and no ssh-agent
 * by default.
 */
#include "harness/brenvik.h"

namespace brenvik::e2e {

RunResult runProgram(const std::string& binary, const std::vector<std::string>& args, const std::string& home,
                     const std::vector<std::pair<std::string, std::string>>& env,
                     std::chrono::milliseconds timeout) {
  std::vector<std::string> argv{binary};
  argv.insert(argv.end(), args.begin(), args.end());
  RunOptions o;
  o.timeout = timeout;
  o.env.unset = {"SSH_AUTH_SOCK"};
  o.env.set = {{"HOME", home}, {"TERM", "xterm-256color"}};
  // Appended last, so a caller's HOME or TERM follows the default above.
  for (const auto& kv : env) o.env.set.push_back(kv);
  return run(argv, o);
}

}  // namespace brenvik::e2e
