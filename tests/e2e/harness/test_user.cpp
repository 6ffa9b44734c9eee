#include "harness/test_user.h"

#include <pwd.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <fstream>
#include <regex>
#include <thread>

#include <fmt/format.h>

#include "harness/process.h"

namespace brenvik::e2e {
namespace {

std::atomic<int> userCount{0};

// Removes the users left by test programs killed before their destructors ran.
void removeOrphanUsers() {
  std::ifstream passwdFile("/etc/passwd");
  const std::regex name(R"(^(brenvik_u([0-9]+)_[0-9]+):)");
  std::vector<std::string> orphans;
  for (std::string line; std::getline(passwdFile, line);) {
    std::smatch m;
    if (!std::regex_search(line, m, name)) continue;
    const pid_t owner = static_cast<pid_t>(std::stol(m[2]));
    if (owner != ::getpid() && ::kill(owner, 0) != 0 && errno == ESRCH) orphans.push_back(m[1]);
  }
  for (const std::string& user : orphans) (void)run({"userdel", "-f", user}, {.timeout = 20s});
}

}  // namespace

Result<TestUser> TestUser::create() {
  removeOrphanUsers();
  TestUser u;
  u.name_ = fmt::format("brenvik_u{}_{}", ::getpid(), userCount.fetch_add(1));
  // useradd refuses while another one holds the lock on /etc/passwd
  // (tests in parallel): a few more tries.
  RunResult r;
  for (int attempt = 0; attempt < 20; ++attempt) {
    r = run({"useradd", "-M", "-N", "-p", "*", "-s", "/bin/sh", "-d", "/nonexistent", u.name_},
            {.timeout = 20s});
    if (r.status == 0 || r.err.find("lock") == std::string::npos) break;
    std::this_thread::sleep_for(100ms);
  }
  if (r.status != 0) {
    u.name_.clear();
    return fail("useradd: " + describe(r));
  }
  passwd* pw = ::getpwnam(u.name_.c_str());
  if (pw == nullptr) return fail("useradd made no user " + u.name_);
  u.uid_ = pw->pw_uid;
  return u;
}

TestUser::TestUser(TestUser&& other) noexcept : name_(std::move(other.name_)), uid_(other.uid_) {
  other.name_.clear();
}

TestUser& TestUser::operator=(TestUser&& other) noexcept {
  if (this != &other) {
    remove();
    name_ = std::move(other.name_);
    uid_ = other.uid_;
    other.name_.clear();
  }
  return *this;
}

TestUser::~TestUser() { remove(); }

void TestUser::remove() {
  if (name_.empty()) return;
  // -f: a session process of the user may still be on its way out.
  for (int attempt = 0; attempt < 20; ++attempt) {
    RunResult r = run({"userdel", "-f", name_}, {.timeout = 20s});
    if (r.status == 0 || r.err.find("lock") == std::string::npos) break;
    std::this_thread::sleep_for(100ms);
  }
  name_.clear();
}

}  // namespace brenvik::e2e
