#include "ssh/auth_agent.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <thread>

#include "keys/ssh_wire.h"

namespace brenvik::ssh {

namespace {

// The agent protocol's messages (draft-miller-ssh-agent).
constexpr uint8_t kAgentFailure = 5;
constexpr uint8_t kRequestIdentities = 11;
constexpr uint8_t kIdentitiesAnswer = 12;
constexpr uint8_t kSignRequest = 13;

// OpenSSH's agent refuses longer messages too.
constexpr uint32_t kMaxMessage = 256 * 1024;
constexpr uint32_t kMaxIdentities = 2048;

// An answer to a list request comes at once; a signature may wait for the
// user to confirm it (ssh-add -c).
constexpr std::chrono::milliseconds kListTimeout = std::chrono::seconds(5);
constexpr std::chrono::milliseconds kSignTimeout = std::chrono::seconds(60);

using Clock = std::chrono::steady_clock;
using Message = std::vector<uint8_t>;

// Waits until fd is ready for `events`, the deadline passes (false) or, when
// stopFd is given, stopFd becomes readable (false).
bool waitFor(int fd, short events, Clock::time_point deadline, int stopFd = -1) {
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return false;
    pollfd fds[2] = {{fd, events, 0}, {stopFd, POLLIN, 0}};
    const int n = ::poll(fds, stopFd >= 0 ? 2 : 1, static_cast<int>(std::min<long long>(left.count(), 1000)));
    if (n < 0 && errno != EINTR) return false;
    if (n <= 0) continue;
    if (stopFd >= 0 && fds[1].revents != 0) return false;
    if (fds[0].revents != 0) return true;
  }
}

// Moves `size` bytes with `step(done, left)` (one send or recv of the `left`
// bytes after the first `done`, returning what it moved) each time fd is
// ready for `events`, by the deadline. False on an error, the peer's end (a
// step that moves nothing), the deadline or stopFd.
template <class Step>
bool moveAllBy(int fd, short events, size_t size, Clock::time_point deadline, int stopFd, Step step) {
  size_t done = 0;
  while (done < size) {
    if (!waitFor(fd, events, deadline, stopFd)) return false;
    const ssize_t n = step(done, size - done);
    if (n == 0) return false;
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

bool writeAllBy(int fd, const uint8_t* data, size_t size, Clock::time_point deadline, int stopFd) {
  return moveAllBy(fd, POLLOUT, size, deadline, stopFd, [&](size_t done, size_t left) {
    return ::send(fd, data + done, left, MSG_NOSIGNAL | MSG_DONTWAIT);
  });
}

bool readAllBy(int fd, uint8_t* data, size_t size, Clock::time_point deadline, int stopFd) {
  return moveAllBy(fd, POLLIN, size, deadline, stopFd,
                   [&](size_t done, size_t left) { return ::recv(fd, data + done, left, MSG_DONTWAIT); });
}

bool sendMessage(int fd, const Message& body, Clock::time_point deadline, int stopFd = -1) {
  const uint32_t n = static_cast<uint32_t>(body.size());
  const uint8_t length[4] = {uint8_t(n >> 24), uint8_t(n >> 16), uint8_t(n >> 8), uint8_t(n)};
  return writeAllBy(fd, length, 4, deadline, stopFd) &&
         writeAllBy(fd, body.data(), body.size(), deadline, stopFd);
}

std::optional<Message> receiveMessage(int fd, Clock::time_point deadline, int stopFd = -1) {
  uint8_t length[4];
  if (!readAllBy(fd, length, 4, deadline, stopFd)) return std::nullopt;
  const uint32_t n = (uint32_t{length[0]} << 24) | (uint32_t{length[1]} << 16) | (uint32_t{length[2]} << 8) |
                     uint32_t{length[3]};
  if (n == 0 || n > kMaxMessage) return std::nullopt;
  Message body(n);
  if (!readAllBy(fd, body.data(), n, deadline, stopFd)) return std::nullopt;
  return body;
}

Result<std::vector<AgentIdentity>> decodeIdentities(const Message& answer) {
  if (answer.empty() || answer[0] != kIdentitiesAnswer) return fail("the agent refused to list its keys");
  keys::WireReader r(std::span<const uint8_t>(answer).subspan(1));
  auto count = r.uint32();
  if (!count) return std::unexpected(Error::wrap("the agent's list of keys", count.error()));
  if (*count > kMaxIdentities) return fail("the agent lists too many keys");
  std::vector<AgentIdentity> ids;
  for (uint32_t i = 0; i < *count; ++i) {
    auto blob = r.string();
    auto comment = blob ? r.string() : blob;
    if (!comment) return std::unexpected(Error::wrap("the agent's list of keys", comment.error()));
    // A key whose blob cannot even name its type is left out, as libssh would.
    auto key = keys::decodePublicKeyBlob(*blob);
    if (!key) continue;
    ids.push_back({std::move(*key), std::string(keys::asText(*comment))});
  }
  return ids;
}

Message identitiesAnswer(const std::vector<AgentIdentity>& ids) {
  keys::WireWriter w;
  w.raw(std::span<const uint8_t>(&kIdentitiesAnswer, 1));
  w.uint32(static_cast<uint32_t>(ids.size()));
  for (const AgentIdentity& id : ids) {
    w.string(id.key.bytes);
    w.string(std::string_view(id.comment));
  }
  return Message(w.bytes().begin(), w.bytes().end());
}

// The key a sign request names, or nothing when it cannot be read.
std::optional<std::vector<uint8_t>> signRequestKey(const Message& request) {
  keys::WireReader r(std::span<const uint8_t>(request).subspan(1));
  auto blob = r.string();
  if (!blob) return std::nullopt;
  return std::vector<uint8_t>(blob->begin(), blob->end());
}

}  // namespace

Result<std::vector<AgentIdentity>> requestAgentIdentities(int agent) {
  const auto deadline = Clock::now() + kListTimeout;
  if (!sendMessage(agent, Message{kRequestIdentities}, deadline)) return fail("the agent does not answer");
  std::optional<Message> answer = receiveMessage(agent, deadline);
  if (!answer) return fail("the agent does not answer");
  return decodeIdentities(*answer);
}

struct AgentFilter::State {
  UniqueFd agent;
  UniqueFd served;  // our end of the pair
  UniqueFd client;  // libssh's end, until handed over
  UniqueFd stop;    // eventfd: the thread ends when it is readable
  std::vector<AgentIdentity> offered;
  std::thread thread;

  bool offers(const std::vector<uint8_t>& blob) const {
    return std::any_of(offered.begin(), offered.end(),
                       [&](const AgentIdentity& id) { return id.key.bytes == blob; });
  }

  // The agent's answer to a request it may see, or a failure.
  Message answer(const Message& request) {
    if (request[0] == kRequestIdentities) return identitiesAnswer(offered);
    if (request[0] == kSignRequest) {
      std::optional<std::vector<uint8_t>> key = signRequestKey(request);
      const auto deadline = Clock::now() + kSignTimeout;
      if (key && offers(*key) && sendMessage(agent.get(), request, deadline, stop.get())) {
        if (std::optional<Message> reply = receiveMessage(agent.get(), deadline, stop.get())) return *reply;
        agent.reset();  // out of step with the agent from now on
      }
    }
    return Message{kAgentFailure};
  }

  void serve() {
    const auto forever = Clock::time_point::max();
    for (;;) {
      std::optional<Message> request = receiveMessage(served.get(), forever, stop.get());
      if (!request) return;
      if (!sendMessage(served.get(), answer(*request), forever, stop.get())) return;
    }
  }
};

Result<AgentFilter> AgentFilter::start(UniqueFd agent, std::vector<AgentIdentity> offered) {
  int pair[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
    return std::unexpected(errnoError("agent filter"));
  }
  auto state = std::make_unique<State>();
  state->served.reset(pair[0]);
  state->client.reset(pair[1]);
  state->stop.reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!state->stop) return std::unexpected(errnoError("agent filter"));
  state->agent = std::move(agent);
  state->offered = std::move(offered);
  State* s = state.get();
  state->thread = std::thread([s] { s->serve(); });
  return AgentFilter(std::move(state));
}

AgentFilter::AgentFilter(std::unique_ptr<State> state) : state_(std::move(state)) {}
AgentFilter::AgentFilter(AgentFilter&&) noexcept = default;
AgentFilter& AgentFilter::operator=(AgentFilter&&) noexcept = default;

AgentFilter::~AgentFilter() {
  if (!state_) return;
  const uint64_t one = 1;
  [[maybe_unused]] const ssize_t n = ::write(state_->stop.get(), &one, sizeof one);
  if (state_->thread.joinable()) state_->thread.join();
}

UniqueFd AgentFilter::takeClientSocket() { return std::move(state_->client); }

}  // namespace brenvik::ssh
