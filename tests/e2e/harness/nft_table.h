#pragma once

#include <string>
#include <string_view>

#include "core/error.h"

namespace brenvik::e2e {

// An nftables table of the inet family that belongs to one object:
// `<prefix>_<pid>_<n>`, one name per object, so tests in parallel never touch
// each other's rules or anyone else's. Made atomically (`nft -f`) and deleted
// by name on destruction; nothing else in the ruleset is ever flushed or
// changed. Tables of the same prefix whose test program is gone (killed
// before its destructors ran) are deleted when the next one is made. Needs
// root (CAP_NET_ADMIN) and nft.
class NftTable {
 public:
  // `chains`: the table's body, e.g. "chain input { ... }".
  static Result<NftTable> create(std::string_view prefix, std::string_view chains);

  NftTable(NftTable&& other) noexcept;
  NftTable& operator=(NftTable&& other) noexcept;
  NftTable(const NftTable&) = delete;
  NftTable& operator=(const NftTable&) = delete;
  ~NftTable();

  const std::string& name() const { return name_; }
  // The packets its rules' counters have seen, summed; -1 when nft cannot
  // list the table.
  long long countedPackets() const;
  // Deletes the table now. Idempotent.
  Status remove();

 private:
  NftTable() = default;

  std::string name_;
};

// True when a table of that name is in the inet family's ruleset.
bool nftTableExists(const std::string& table);

}  // namespace brenvik::e2e
