#include "sshclient/client.h"

#include <gtest/gtest.h>

#include <memory>

namespace brenvik::sshclient {
namespace {

// A client without a connection (as the dashboard's tests make) answers
// every call with an error and can be closed and destroyed safely.
TEST(Client, WithoutAConnectionEveryCallFails) {
  auto client = std::make_unique<Client>(nullptr, "web01");
  EXPECT_EQ(client->Host(), "web01");
  const CommandResult r = client->RunCommand("true");
  EXPECT_TRUE(r.error);
  EXPECT_EQ(r.output, "");
  EXPECT_FALSE(client->StreamLines("/var/log/caddy/access.log", std::make_shared<LineQueue>(8),
                                   std::make_shared<DoneSignal>()));
  EXPECT_FALSE(client->SysStats());
  client->Close();
  client.reset();
}

}  // namespace
}  // namespace brenvik::sshclient
