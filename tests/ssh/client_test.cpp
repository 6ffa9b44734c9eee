#include "ssh/client.h"

#include <gtest/gtest.h>

#include <memory>

namespace brenvik::ssh {
namespace {

// A client without a connection (as the dashboard's tests make) answers
// every call with an error and can be closed and destroyed safely.
TEST(Client, WithoutAConnectionEveryCallFails) {
  auto client = std::make_unique<Client>(nullptr, "web01");
  EXPECT_EQ(client->host(), "web01");
  const CommandResult r = client->runCommand("true");
  EXPECT_TRUE(r.error);
  EXPECT_EQ(r.output, "");
  EXPECT_FALSE(client->streamLines("true", std::make_shared<LineQueue>(8), std::make_shared<DoneSignal>()));
  client->close();
  client.reset();
}

}  // namespace
}  // namespace brenvik::ssh
