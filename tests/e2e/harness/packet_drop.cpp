/*
 * Builds a one-chain table that discards loopback TCP traffic of a port in both directions, and
 * ties it to the returned object's lifetime.
 */
#include "harness/packet_drop.h"

#include <fmt/format.h>

namespace brenvik::e2e {

Result<PacketDrop> PacketDrop::start(int port) {
  if (port <= 0 || port > 65535) return fail(fmt::format("packet drop: bad port {}", port));
  // Priority -300 (raw) runs before conntrack, so no connection state
  // changes for the dropped packets either.
  auto table = NftTable::create("brenvik_drop",
                                fmt::format("  chain input {{\n"
                                            "    type filter hook input priority -300; policy accept;\n"
                                            "    iif \"lo\" tcp dport {0} counter drop\n"
                                            "    iif \"lo\" tcp sport {0} counter drop\n"
                                            "  }}\n",
                                            port));
  // Both directions cross loopback's input hook: for port 2222 the rules match dport 2222 towards
  // the server and sport 2222 for its replies.
  if (!table) return std::unexpected(table.error());
  return PacketDrop(std::move(*table), port);
}

}  // namespace brenvik::e2e
