#pragma once

// A fleet: several hosts in one dashboard. Each host is a Model of its own
// (its connection, I/O thread, live stream, reconnects and history slots);
// the fleet routes each message to its host, keeps the keys that are the
// fleet's (quit, help, the ERRORS scroll, s and S), and draws the merged
// figures, or one server's when narrowed, through the one host's views
// with a SERVERS panel on LIVE.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "ssh/client.h"
#include "term/cmd.h"
#include "term/events.h"
#include "tui/model.h"

namespace brenvik::tui {

// One host of the fleet as the command line names it.
struct FleetHost {
  std::string name;  // the target as typed: what SERVERS and the header say
  std::shared_ptr<ssh::Client> client;
  std::string logPath;
};

// A message of one host's model.
struct HostMsg {
  std::size_t host = 0;
  Model::Msg msg;
};

// How a server is, in the order SERVERS lists them.
enum class ServerHealth { kFailed, kReconnecting, kConnected };

// One row of the SERVERS panel.
struct ServerRow {
  std::size_t host = 0;  // index in Fleet::hosts
  std::string name;
  ServerHealth health = ServerHealth::kConnected;
  std::string state;          // "connected", "reconnecting… (attempt 2): why", "failed: why" (safe)
  double requestsPerSec = 0;  // over the last 10 s of arrival
  std::int64_t requests = 0;  // since the start
  double share = 0;           // of the fleet's requests, 0..1
  double errorRate = 0;       // 5xx of its requests, 0..1
  double p99Ms = 0;           // 0: none yet
  bool sampleKnown = false;   // cpu and memory hold a sample
  double cpu = 0;
  std::int64_t memUsed = 0;
  std::int64_t memTotal = 0;
};

// The rows in the order that needs attention first: failed, then
// reconnecting, then by 5xx rate (highest first); ties by name.
void sortByAttention(std::vector<ServerRow>& rows);

struct Fleet {
  using Msg = std::variant<term::KeyMsg, term::MouseMsg, term::WindowSizeMsg, HostMsg>;
  using Cmd = term::Cmd<Msg>;

  std::vector<std::string> names;
  std::vector<Model> hosts;
  // A host that has not been up yet shows as failed (its first dial failed).
  std::vector<bool> everUp;
  std::optional<std::size_t> narrowed;  // the one server every tab shows
  std::shared_ptr<DoneSignal> quit;     // every host's
  Tab activeTab = Tab::kLive;
  bool helpOpen = false;
  std::int64_t errorsScrollOffset = 0;
  std::int64_t width = 120;
  std::int64_t height = 40;
  // What the views draw: the merged figures (or the narrowed server's),
  // built by update from the hosts: at once after a key, a resize or a
  // change of a host's link, stream or history; after lines, ticks and
  // probes only when the last rebuild is 250 ms old.
  Model shown;
  Clock::time_point shownAt{};
  std::function<Clock::time_point()> now = [] { return Clock::now(); };

  Cmd init();
  Cmd update(const Msg& msg);
  std::string view() const;

  // Rebuilds `shown` from the hosts now.
  void refreshShown();
  // The SERVERS rows, sorted by attention.
  std::vector<ServerRow> serverRows() const;
};

// The fleet of the hosts given; a host whose client is not connected
// starts as a lost link (failed until it first comes up).
Fleet initialFleet(std::vector<FleetHost> hosts);

// The merged figures of the hosts into one model for the views: live and
// history statistics added (histograms merged), chart buckets added by
// time, ERRORS newest first with each entry's server; a history slot shows
// as loaded once any host has loaded it, as failed only when every host
// that answered failed.
Model mergedModel(const std::vector<Model>& hosts, const std::vector<std::string>& names);

// The SERVERS panel `width` cells wide and at most `maxLines` tall (rows
// beyond it left out, counted in the title); the narrowed server marked.
std::vector<std::string> renderServers(const std::vector<ServerRow>& rows,
                                       std::optional<std::size_t> narrowed, int width, int maxLines);

}  // namespace brenvik::tui
