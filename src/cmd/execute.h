#pragma once

namespace brenvik::cmd {

// Parses the command line and runs what it asks for; returns the exit
// status (0, or 1 for usage errors and failures).
int execute(int argc, char** argv);

}  // namespace brenvik::cmd
