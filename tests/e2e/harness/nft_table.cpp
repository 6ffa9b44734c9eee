/*
 * Each object owns one nftables table, made, listed and deleted by running the nft command.
 * Creation first sweeps away tables whose owner pid is dead, then feeds a whole ruleset to nft on
 * stdin. The stored name is the mark of ownership: a move hands it over, and an empty one means
 * there is nothing to delete. The destructor, move assignment and explicit removal share one
 * deletion path.
 */
#include "harness/nft_table.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <regex>

#include <fmt/format.h>

#include "harness/process.h"

namespace brenvik::e2e {
namespace {

// Numbers the tables within this process; with the pid in the name as well, two test programs
// running at once cannot collide.
std::atomic<int> tableCount{0};

RunResult nft(const std::vector<std::string>& args, const std::string& input = {}) {
  std::vector<std::string> argv{"nft"};
  argv.insert(argv.end(), args.begin(), args.end());
  return run(argv, {.input = input, .timeout = 20s});
}

// Deletes the tables of the prefix whose pid no longer runs.
void removeOrphanTables(std::string_view prefix) {
  RunResult r = nft({"list", "tables", "inet"});
  const std::regex name(fmt::format(R"(table inet ({}_([0-9]+)_[0-9]+))", prefix));
  for (auto it = std::sregex_iterator(r.out.begin(), r.out.end(), name); it != std::sregex_iterator(); ++it) {
    const pid_t owner = static_cast<pid_t>(std::stol((*it)[2]));
    // ESRCH alone proves the owner is gone. A kill that fails with EPERM means the process lives
    // under another user, so its table stays.
    if (owner != ::getpid() && ::kill(owner, 0) != 0 && errno == ESRCH)
      (void)nft({"delete", "table", "inet", (*it)[1]});
  }
}

}  // namespace

Result<NftTable> NftTable::create(std::string_view prefix, std::string_view chains) {
  removeOrphanTables(prefix);
  NftTable t;
  t.name_ = fmt::format("{}_{}_{}", prefix, ::getpid(), tableCount.fetch_add(1));
  RunResult r = nft({"-f", "-"}, fmt::format("table inet {} {{\n{}}}\n", t.name_, chains));
  if (r.status != 0) {
    // The cleared name also keeps t's destructor from running nft delete for it.
    t.name_.clear();  // nft -f is atomic: nothing was added
    return fail("nft -f: " + describe(r));
  }
  return t;
}

NftTable::NftTable(NftTable&& other) noexcept : name_(std::move(other.name_)) { other.name_.clear(); }

NftTable& NftTable::operator=(NftTable&& other) noexcept {
  if (this != &other) {
    (void)remove();
    // The old table must be deleted before this line, because its name is the one handle on it.
    name_ = std::move(other.name_);
    other.name_.clear();
  }
  return *this;
}

NftTable::~NftTable() { (void)remove(); }

Status NftTable::remove() {
  if (name_.empty()) return {};
  RunResult r = nft({"delete", "table", "inet", name_});
  // A failed delete still counts as success when the table is gone already. Otherwise the name is
  // kept, so a later call can try again.
  if (r.status != 0 && nftTableExists(name_)) return fail("nft delete table " + name_ + ": " + describe(r));
  name_.clear();
  return {};
}

long long NftTable::countedPackets() const {
  if (name_.empty()) return -1;
  RunResult r = nft({"list", "table", "inet", name_});
  if (r.status != 0) return -1;
  long long total = 0;
  static const std::regex counter(R"(counter packets ([0-9]+))");
  // Rules reading "counter packets 3" and "counter packets 2" add up to 5; a table without
  // counters gives 0, which differs from the -1 of a failed listing.
  for (auto it = std::sregex_iterator(r.out.begin(), r.out.end(), counter); it != std::sregex_iterator();
       ++it)
    total += std::stoll((*it)[1]);
  return total;
}

bool nftTableExists(const std::string& table) { return nft({"list", "table", "inet", table}).status == 0; }

}  // namespace brenvik::e2e
