// One history load the way the dashboard makes it, for
// bench/aggregation_bench.sh: connect (agent, then the key file; the host key
// checked against $HOME/.ssh/known_hosts), then the
// aggregation job over SSH and the client's parse of its report, as
// host::loadAggregatedHistory does, with the awk named on the command line
// instead of the host's "awk", and with HOST the load of that host alone
// (as the host filter asks for it). One load a run.
//
//   history_load TARGET PORT KEY LOG DAYS AWK [HOST]
//
// Prints the wall seconds of the load (the job's command, its report over
// the channel, inflated when the job sent it compressed, then
// parseAggregatedOutput), the report's bytes on the wire, its hours and its
// bytes as text; the connection's setup is left out. Exits 1 when the load
// fails.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "host/aggregation_script.h"
#include "host/report_text.h"
#include "parser/aggregate.h"
#include "ssh/client.h"

int main(int argc, char** argv) {
  if (argc != 7 && argc != 8) {
    std::fprintf(stderr, "usage: history_load TARGET PORT KEY LOG DAYS AWK [HOST]\n");
    return 2;
  }
  std::optional<brenvik::host::HostChoice> choice;
  if (argc == 8) choice = brenvik::host::HostChoice{argv[7], false};
  auto client = brenvik::ssh::connect(argv[1], std::atol(argv[2]), {.files = {argv[3]}});
  if (!client) {
    std::fprintf(stderr, "history_load: %s\n", client.error().what().c_str());
    return 1;
  }
  const auto t0 = std::chrono::steady_clock::now();
  brenvik::ssh::CommandResult run = (*client)->runCommand(
      brenvik::host::buildAggregationScript(argv[4], std::atoi(argv[5]), argv[6], choice));
  const std::size_t wireBytes = run.output.size();
  auto text = brenvik::host::reportText(std::move(run.output));
  auto history = text ? brenvik::parser::parseAggregatedOutput(*text)
                      : brenvik::Result<brenvik::parser::AggregatedHistory>(std::unexpected(text.error()));
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  (*client)->close();
  if (!history) {
    std::fprintf(stderr, "history_load: %s%s%s\n", history.error().what().c_str(), run.error ? ": " : "",
                 run.error ? run.error->what().c_str() : "");
    return 1;
  }
  std::printf("%.6f %zu %zu %zu\n", seconds, wireBytes, history->buckets.size(), text->size());
  return 0;
}
