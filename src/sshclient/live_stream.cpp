/*
 * Answers every StreamLines call with an error, leaving its arguments unused.
 */
#include "sshclient/client.h"

namespace brenvik::sshclient {

Status Client::StreamLines(std::string_view, std::shared_ptr<LineQueue>, std::shared_ptr<DoneSignal>) {
  return fail("stream not built yet");
}

}  // namespace brenvik::sshclient
