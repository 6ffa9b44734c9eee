#pragma once

#include <string>

namespace brenvik::ssh {

// The version of the libssh the program runs with (not the one it was built
// against), as "0.10.6".
std::string libraryVersion();

}  // namespace brenvik::ssh
