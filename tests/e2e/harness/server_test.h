#pragma once

#include <gtest/gtest.h>

#include <optional>

#include "harness/ssh_server.h"

namespace brenvik::e2e {

// A test with a throwaway sshd of its own, started before each test.
class ServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto s = SSHServer::start();
    ASSERT_TRUE(s) << s.error().what();
    sshd.emplace(std::move(*s));
  }
  std::optional<SSHServer> sshd;
};

}  // namespace brenvik::e2e
