#pragma once

#include <string>

#include "core/error.h"
#include "harness/nft_table.h"

namespace brenvik::e2e {

// Drops every TCP packet to and from one port on the loopback interface, as
// a link that stops carrying anything would: no reset, no error, nothing
// arrives. An nftables table of its own (NftTable brenvik_drop_<pid>_<n>)
// hooked into input, so the sender's writes succeed and the bytes vanish.
class PacketDrop {
 public:
  static Result<PacketDrop> start(int port);

  const std::string& table() const { return table_.name(); }
  int port() const { return port_; }
  // Packets the rules have dropped so far (their counters); -1 when nft
  // cannot list the table.
  long long droppedPackets() const { return table_.countedPackets(); }
  // Deletes the table now (the link carries packets again). Idempotent.
  Status stop() { return table_.remove(); }

 private:
  PacketDrop(NftTable table, int port) : table_(std::move(table)), port_(port) {}

  NftTable table_;
  int port_ = 0;
};

}  // namespace brenvik::e2e
