/*
 * Builds a one-rule table that resets loopback TCP packets to a port unless the sending socket
 * belongs to the allowed uid.
 */
#include "harness/port_guard.h"

#include <fmt/format.h>

namespace brenvik::e2e {

Result<PortGuard> PortGuard::start(int port, uid_t allowedUser) {
  if (port <= 0 || port > 65535) return fail(fmt::format("port guard: bad port {}", port));
  // The uid is compared for inequality, so with allowedUser 1000 even root (0) is reset.
  auto table = NftTable::create(
      "brenvik_guard",
      fmt::format("  chain output {{\n"
                  "    type filter hook output priority 0; policy accept;\n"
                  "    oif \"lo\" tcp dport {} meta skuid != {} counter reject with tcp reset\n"
                  "  }}\n",
                  port, allowedUser));
  if (!table) return std::unexpected(table.error());
  return PortGuard(std::move(*table));
}

}  // namespace brenvik::e2e
