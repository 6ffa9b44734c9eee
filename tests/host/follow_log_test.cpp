#include "host/follow_log.h"

#include <gtest/gtest.h>

#include <memory>

#include "host/aggregation_job.h"
#include "host/sys_stats.h"
#include "ssh/client.h"

namespace brenvik::host {
namespace {

TEST(FollowLogCommand, QuotesTheLogPathAsOneWord) {
  EXPECT_EQ(followLogCommand("/var/log/caddy/access.log"),
            "tail -n 0 -F '/var/log/caddy/access.log' 2>/dev/null");
  EXPECT_EQ(followLogCommand("/tmp/a b;$(x)'y"), "tail -n 0 -F '/tmp/a b;$(x)'\\''y' 2>/dev/null");
}

// Without a connection the host jobs answer with the client's error.
TEST(HostJobs, WithoutAConnectionFail) {
  ssh::Client client(nullptr, "web01");
  EXPECT_FALSE(followLog(client, "/var/log/caddy/access.log", std::make_shared<LineQueue>(8),
                         std::make_shared<DoneSignal>()));
  EXPECT_FALSE(sysStats(client));
  EXPECT_FALSE(loadAggregatedHistory(client, "/var/log/caddy/access.log", 2));
}

}  // namespace
}  // namespace brenvik::host
