#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <optional>

#include "harness/ssh_server.h"
#include "ssh/client.h"
#include "ssh_env.h"

namespace brenvik::e2e {

// A test with a throwaway sshd of its own and an in-process client connected
// to it (the server's client key, its HOME, no agent): start() makes both;
// the client is closed after the test.
class ClientTest : public ::testing::Test {
 protected:
  void start(SSHServerOptions options = {}, ssh::ConnectOptions connect = {}) {
    auto s = SSHServer::start(options);
    ASSERT_TRUE(s) << s.error().what();
    server_.emplace(std::move(*s));
    ClientEnv env(server_->home(), std::nullopt);
    auto c = ssh::connect(server_->target(), server_->port(), {.files = {server_->clientKey().privatePath}},
                          connect);
    ASSERT_TRUE(c) << c.error().what();
    client_ = *c;
  }
  void TearDown() override {
    if (client_) client_->close();
  }

  std::optional<SSHServer> server_;
  std::shared_ptr<ssh::Client> client_;
};

// A ClientTest started with the defaults before each test.
class ConnectedTest : public ClientTest {
 protected:
  void SetUp() override { start(); }
};

}  // namespace brenvik::e2e
