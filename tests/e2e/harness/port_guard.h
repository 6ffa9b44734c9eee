#pragma once

#include <sys/types.h>

#include <string>

#include "core/error.h"

namespace brenvik::e2e {

// Makes a port on 127.0.0.1 reachable only for one user's processes, as a
// host behind a bastion is: new TCP connections to it from any other user
// are reset at once (nftables, loopback's output hook, `meta skuid`). An
// nftables table of its own (brenvik_guard_<pid>_<n>), deleted by name on
// destruction; tables of such names whose test program is gone are deleted
// when the next guard starts. Needs root and nft.
class PortGuard {
 public:
  static Result<PortGuard> start(int port, uid_t allowedUser);

  PortGuard(PortGuard&& other) noexcept;
  PortGuard& operator=(PortGuard&& other) noexcept;
  PortGuard(const PortGuard&) = delete;
  PortGuard& operator=(const PortGuard&) = delete;
  ~PortGuard();

  const std::string& table() const { return table_; }
  // Connections refused so far (the rule's counter); -1 when unreadable.
  long long refusedPackets() const;

 private:
  PortGuard() = default;
  void stop();

  std::string table_;
};

}  // namespace brenvik::e2e
