/*
 * Holds the session and host given to the constructor; RunCommand and Connect answer with an error
 * whatever their arguments, and Close leaves the object unchanged.
 */
#include "sshclient/client.h"

namespace brenvik::sshclient {

class Session {};

Client::Client(std::shared_ptr<Session> session, std::string host)
    : session_(std::move(session)), host_(std::move(host)) {}
Client::~Client() = default;

CommandResult Client::RunCommand(std::string_view) { return {"", Error("not connected")}; }
void Client::Close() {}

Result<std::shared_ptr<Client>> Connect(std::string_view, std::int64_t, std::string_view) {
  return fail("connections are not built yet");
}

}  // namespace brenvik::sshclient
