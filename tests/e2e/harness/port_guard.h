#pragma once

#include <sys/types.h>

#include <string>

#include "core/error.h"
#include "harness/nft_table.h"

namespace brenvik::e2e {

// Makes a port on 127.0.0.1 reachable only for one user's processes, as a
// host behind a bastion is: new TCP connections to it from any other user
// are reset at once (nftables, loopback's output hook, `meta skuid`). An
// nftables table of its own (NftTable brenvik_guard_<pid>_<n>).
class PortGuard {
 public:
  static Result<PortGuard> start(int port, uid_t allowedUser);

  const std::string& table() const { return table_.name(); }
  // Connections refused so far (the rule's counter); -1 when unreadable.
  long long refusedPackets() const { return table_.countedPackets(); }

 private:
  explicit PortGuard(NftTable table) : table_(std::move(table)) {}

  NftTable table_;
};

}  // namespace brenvik::e2e
