#pragma once

#include <sys/types.h>

#include <string>

#include "core/error.h"

namespace brenvik::e2e {

// A second real user for a test (useradd -M, a locked password that sshd
// still accepts keys for, /bin/sh), removed with userdel on destruction.
// The name is brenvik_u<pid>_<n>, so tests in parallel never share one;
// users of that form whose test program is gone are removed when the next
// one is made. Needs root.
class TestUser {
 public:
  static Result<TestUser> create();

  TestUser(TestUser&& other) noexcept;
  TestUser& operator=(TestUser&& other) noexcept;
  TestUser(const TestUser&) = delete;
  TestUser& operator=(const TestUser&) = delete;
  ~TestUser();

  const std::string& name() const { return name_; }
  uid_t uid() const { return uid_; }

 private:
  TestUser() = default;
  void remove();

  std::string name_;
  uid_t uid_ = 0;
};

}  // namespace brenvik::e2e
