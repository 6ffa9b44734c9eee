#pragma once

#include <string>
#include <utility>
#include <vector>

#include "harness/process.h"

namespace brenvik::e2e {

// Paths compiled into the e2e test program (these macros are defined for the
// test sources, not for the harness library, so these are header-only).
#ifdef BRENVIK_BINARY
inline std::string brenvikBinary() { return BRENVIK_BINARY; }
#endif
#ifdef BRENVIK_SOURCE_DIR
inline std::string sourceDir() { return BRENVIK_SOURCE_DIR; }
#endif

// Runs `binary args...` to completion with HOME set, TERM=xterm-256color
// as in a terminal (both replaceable in env), and SSH_AUTH_SOCK removed
// unless given in env, capturing stdout, stderr and status.
RunResult runProgram(const std::string& binary, const std::vector<std::string>& args, const std::string& home,
                     const std::vector<std::pair<std::string, std::string>>& env = {},
                     std::chrono::milliseconds timeout = 30s);

#ifdef BRENVIK_BINARY
inline RunResult runBrenvik(const std::vector<std::string>& args, const std::string& home,
                            const std::vector<std::pair<std::string, std::string>>& env = {},
                            std::chrono::milliseconds timeout = 30s) {
  return runProgram(brenvikBinary(), args, home, env, timeout);
}
#endif

}  // namespace brenvik::e2e
