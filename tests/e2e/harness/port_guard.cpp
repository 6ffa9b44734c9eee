#include "harness/port_guard.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <regex>

#include <fmt/format.h>

#include "harness/process.h"

namespace brenvik::e2e {
namespace {

std::atomic<int> guardCount{0};

RunResult nft(const std::vector<std::string>& args, const std::string& input = {}) {
  std::vector<std::string> argv{"nft"};
  argv.insert(argv.end(), args.begin(), args.end());
  return run(argv, {.input = input, .timeout = 20s});
}

void removeOrphanTables() {
  RunResult r = nft({"list", "tables", "inet"});
  const std::regex name(R"(table inet (brenvik_guard_([0-9]+)_[0-9]+))");
  for (auto it = std::sregex_iterator(r.out.begin(), r.out.end(), name); it != std::sregex_iterator(); ++it) {
    const pid_t owner = static_cast<pid_t>(std::stol((*it)[2]));
    if (owner != ::getpid() && ::kill(owner, 0) != 0 && errno == ESRCH)
      (void)nft({"delete", "table", "inet", (*it)[1]});
  }
}

}  // namespace

Result<PortGuard> PortGuard::start(int port, uid_t allowedUser) {
  if (port <= 0 || port > 65535) return fail(fmt::format("port guard: bad port {}", port));
  removeOrphanTables();
  PortGuard g;
  g.table_ = fmt::format("brenvik_guard_{}_{}", ::getpid(), guardCount.fetch_add(1));
  const std::string rules = fmt::format(
      "table inet {table} {{\n"
      "  chain output {{\n"
      "    type filter hook output priority 0; policy accept;\n"
      "    oif \"lo\" tcp dport {port} meta skuid != {uid} counter reject with tcp reset\n"
      "  }}\n"
      "}}\n",
      fmt::arg("table", g.table_), fmt::arg("port", port), fmt::arg("uid", allowedUser));
  RunResult r = nft({"-f", "-"}, rules);
  if (r.status != 0) {
    g.table_.clear();
    return fail("nft -f: " + describe(r));
  }
  return g;
}

PortGuard::PortGuard(PortGuard&& other) noexcept : table_(std::move(other.table_)) { other.table_.clear(); }

PortGuard& PortGuard::operator=(PortGuard&& other) noexcept {
  if (this != &other) {
    stop();
    table_ = std::move(other.table_);
    other.table_.clear();
  }
  return *this;
}

PortGuard::~PortGuard() { stop(); }

void PortGuard::stop() {
  if (table_.empty()) return;
  (void)nft({"delete", "table", "inet", table_});
  table_.clear();
}

long long PortGuard::refusedPackets() const {
  if (table_.empty()) return -1;
  RunResult r = nft({"list", "table", "inet", table_});
  std::smatch m;
  static const std::regex counter(R"(counter packets ([0-9]+))");
  if (r.status != 0 || !std::regex_search(r.out, m, counter)) return -1;
  return std::stoll(m[1]);
}

}  // namespace brenvik::e2e
