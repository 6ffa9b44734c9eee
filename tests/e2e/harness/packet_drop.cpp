#include "harness/packet_drop.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>

#include <atomic>
#include <regex>

#include <fmt/format.h>

#include "harness/process.h"

namespace brenvik::e2e {
namespace {

std::atomic<int> tableCount{0};

RunResult nft(const std::vector<std::string>& args, const std::string& input = {}) {
  std::vector<std::string> argv{"nft"};
  argv.insert(argv.end(), args.begin(), args.end());
  return run(argv, {.input = input, .timeout = 20s});
}

// Deletes the tables left by test programs that were killed before their
// destructors ran (a ctest timeout): those whose pid no longer runs.
void removeOrphanTables() {
  RunResult r = nft({"list", "tables", "inet"});
  const std::regex name(R"(table inet (brenvik_drop_([0-9]+)_[0-9]+))");
  for (auto it = std::sregex_iterator(r.out.begin(), r.out.end(), name); it != std::sregex_iterator(); ++it) {
    const pid_t owner = static_cast<pid_t>(std::stol((*it)[2]));
    if (owner != ::getpid() && ::kill(owner, 0) != 0 && errno == ESRCH)
      (void)nft({"delete", "table", "inet", (*it)[1]});
  }
}

}  // namespace

Result<PacketDrop> PacketDrop::start(int port) {
  if (port <= 0 || port > 65535) return fail(fmt::format("packet drop: bad port {}", port));
  removeOrphanTables();
  PacketDrop d;
  d.port_ = port;
  d.table_ = fmt::format("brenvik_drop_{}_{}", ::getpid(), tableCount.fetch_add(1));
  // Priority -300 (raw) runs before conntrack, so no connection state
  // changes for the dropped packets either.
  const std::string rules = fmt::format(
      "table inet {table} {{\n"
      "  chain input {{\n"
      "    type filter hook input priority -300; policy accept;\n"
      "    iif \"lo\" tcp dport {port} counter drop\n"
      "    iif \"lo\" tcp sport {port} counter drop\n"
      "  }}\n"
      "}}\n",
      fmt::arg("table", d.table_), fmt::arg("port", port));
  RunResult r = nft({"-f", "-"}, rules);
  if (r.status != 0) {
    d.table_.clear();  // nft -f is atomic: nothing was added
    return fail("nft -f: " + describe(r));
  }
  return d;
}

PacketDrop::PacketDrop(PacketDrop&& other) noexcept : table_(std::move(other.table_)), port_(other.port_) {
  other.table_.clear();
}

PacketDrop& PacketDrop::operator=(PacketDrop&& other) noexcept {
  if (this != &other) {
    (void)stop();
    table_ = std::move(other.table_);
    port_ = other.port_;
    other.table_.clear();
  }
  return *this;
}

PacketDrop::~PacketDrop() { (void)stop(); }

Status PacketDrop::stop() {
  if (table_.empty()) return {};
  RunResult r = nft({"delete", "table", "inet", table_});
  if (r.status != 0 && nftTableExists(table_)) return fail("nft delete table " + table_ + ": " + describe(r));
  table_.clear();
  return {};
}

long long PacketDrop::droppedPackets() const {
  if (table_.empty()) return -1;
  RunResult r = nft({"list", "table", "inet", table_});
  if (r.status != 0) return -1;
  long long total = 0;
  const std::regex counter(R"(counter packets ([0-9]+))");
  for (auto it = std::sregex_iterator(r.out.begin(), r.out.end(), counter); it != std::sregex_iterator();
       ++it)
    total += std::stoll((*it)[1]);
  return total;
}

bool nftTableExists(const std::string& table) { return nft({"list", "table", "inet", table}).status == 0; }

}  // namespace brenvik::e2e
