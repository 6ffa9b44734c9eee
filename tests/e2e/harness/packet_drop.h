#pragma once

#include <string>

#include "core/error.h"

namespace brenvik::e2e {

// Drops every TCP packet to and from one port on the loopback interface, as
// a link that stops carrying anything would: no reset, no error, nothing
// arrives. It is an nftables table of its own (brenvik_drop_<pid>_<n>, one
// name per object, so tests in parallel never touch each other's rules or
// anyone else's), hooked into input, so the sender's writes succeed and the
// bytes vanish. The destructor deletes that table by name; nothing else in
// the ruleset is ever flushed or changed; tables of such names whose test
// program is gone (killed before its destructors ran) are deleted when the
// next drop starts. Needs root (CAP_NET_ADMIN) and nft.
class PacketDrop {
 public:
  static Result<PacketDrop> start(int port);

  PacketDrop(PacketDrop&& other) noexcept;
  PacketDrop& operator=(PacketDrop&& other) noexcept;
  PacketDrop(const PacketDrop&) = delete;
  PacketDrop& operator=(const PacketDrop&) = delete;
  ~PacketDrop();

  const std::string& table() const { return table_; }
  int port() const { return port_; }
  // Packets the rules have dropped so far (their counters); -1 when nft
  // cannot list the table.
  long long droppedPackets() const;
  // Deletes the table now (the link carries packets again). Idempotent.
  Status stop();

 private:
  PacketDrop() = default;

  std::string table_;
  int port_ = 0;
};

// True when a table of that name is in the inet family's ruleset.
bool nftTableExists(const std::string& table);

}  // namespace brenvik::e2e
