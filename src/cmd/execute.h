#pragma once

#include <string>

namespace brenvik::cmd {

// "brenvik 0.1.0 (libssh 0.10.6)": this program's version and the libssh it
// runs with.
std::string versionText();

// Parses the command line and runs what it asks for; returns the exit
// status (0, or 1 for usage errors and failures).
int execute(int argc, char** argv);

}  // namespace brenvik::cmd
