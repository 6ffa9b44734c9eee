#include "sshclient/client.h"

namespace brenvik::sshclient {

Result<parser::AggregatedHistory> Client::LoadAggregatedHistory(std::string_view, int) {
  return fail("aggregation not built yet");
}

}  // namespace brenvik::sshclient
