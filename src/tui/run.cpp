#include "tui/run.h"

namespace brenvik::tui {

Status Run(std::shared_ptr<sshclient::Client>, std::string) { return fail("dashboard not built yet"); }

}  // namespace brenvik::tui
