#include "sshclient/client.h"

namespace brenvik::sshclient {

Result<SysStatsSample> Client::SysStats() { return fail("system statistics not built yet"); }

}  // namespace brenvik::sshclient
