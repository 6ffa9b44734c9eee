#pragma once

#include <botan/secmem.h>

#include <cstdio>
#include <string_view>

#include "core/error.h"

namespace brenvik::keys {

// Writes `prompt` to `out` and reads one line from the terminal on `fd` with
// echo switched off (before the prompt appears, so nothing typed after it is
// ever echoed), then writes a newline to `out` on every way out. The line
// end is not part of the result; end of input after some bytes ends the
// line, end of input before any byte fails with "EOF". The terminal's
// settings are restored on every way out: also when SIGINT, SIGTERM, SIGHUP
// or SIGQUIT arrive while reading (the settings are restored, then the
// signal is raised again with its former handling), and around a stop by
// ctrl+z (echo is switched off again on resume). The line lives in memory
// that is wiped when freed.
Result<Botan::secure_vector<char>> readLineWithoutEcho(int fd, std::FILE* out, std::string_view prompt);

}  // namespace brenvik::keys
