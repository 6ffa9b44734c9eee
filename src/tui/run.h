#pragma once

#include <memory>
#include <string>
#include <vector>

#include "core/error.h"
#include "ssh/client.h"
#include "tui/fleet.h"

namespace brenvik::tui {

// Refuses a terminal the dashboard cannot draw on (by TERM), before anything
// touches the terminal or the network.
Status checkTerminal();

// Runs the dashboard on the terminal until the user quits. Returns the
// terminal loop's error (no terminal, a fatal signal); success after a quit.
Status run(std::shared_ptr<ssh::Client> client, std::string logPath);

// The same for several hosts in one dashboard (tui/fleet.h).
Status runFleet(std::vector<FleetHost> hosts);

}  // namespace brenvik::tui
