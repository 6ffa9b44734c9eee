/*
 * Provides loopback TCP helpers: port selection, connection checks and a small HTTP/1.1 client.
 * The client keeps one socket and one receive buffer across requests; bytes past the current
 * response stay buffered, and closeConn() drops both together so a new connection never starts
 * with old bytes. send() decides when to connect or retry, while exchange() needs an open socket
 * and leaves cleanup after an error to send().
 */
#include "harness/net.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <random>
#include <set>
#include <thread>
#include <utility>

#include <fmt/format.h>

namespace brenvik::e2e {
namespace {

sockaddr_in loopback(int port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}

// Limits each wait for more bytes, not the whole response; every read starts it anew.
constexpr int kIOTimeoutMs = 10000;

// Ports are drawn below the kernel's ephemeral range, which outgoing
// connections take their local ports from: only programs that bind a port
// of their own compete there.
std::pair<int, int> candidateRange() {
  int low = 32768;
  if (std::FILE* f = std::fopen("/proc/sys/net/ipv4/ip_local_port_range", "r")) {
    if (std::fscanf(f, "%d", &low) != 1) low = 32768;
    std::fclose(f);
  }
  // The range excludes its upper end. A low of 32768 gives ports 10000 to 32767; when the
  // ephemeral range starts at 12000 or below, too little room is left under it and ports from low
  // upwards are used.
  return low > 12000 ? std::pair{10000, low} : std::pair{low, 65536};
}

// Binds 127.0.0.1:port (port 0: any) without SO_REUSEADDR; the socket, or -1.
int bindLoopback(int port, int* bound) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in a = loopback(port);
  socklen_t len = sizeof a;
  // getsockname() reports the port the kernel chose when 0 was asked for.
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    ::close(fd);
    return -1;
  }
  *bound = ntohs(a.sin_port);
  return fd;
}

}  // namespace

// Binding shows that a port is free, then the socket is closed so the caller can bind it. `handed`
// keeps this process from giving out a port twice, across threads too, but another process may
// still take it before the caller does. Returns -1 after 200 unsuccessful draws.
int freePort() {
  static std::mutex mu;
  static std::set<int> handed;
  static std::mt19937 random(std::random_device{}() ^ static_cast<unsigned>(::getpid()));
  std::lock_guard lock(mu);
  const auto [low, high] = candidateRange();
  // Both ends of this distribution are inclusive, hence high - 1.
  std::uniform_int_distribution<int> pick(low, high - 1);
  for (int attempt = 0; attempt < 200; ++attempt) {
    int port = 0;
    int fd = bindLoopback(pick(random), &port);
    if (fd < 0) continue;  // taken (or in TIME_WAIT): another one
    ::close(fd);
    if (handed.insert(port).second) return port;
  }
  return -1;
}

ClosedPort::ClosedPort() {
  // Bound, never listening: a connection is refused, and the port cannot
  // be bound by anyone else while this lives.
  fd_ = bindLoopback(0, &port_);
}

ClosedPort::~ClosedPort() {
  if (fd_ >= 0) ::close(fd_);
}

bool waitForTCP(int port, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    // Each try needs a new socket, as one whose connect() failed cannot be reused portably. The
    // deadline is checked after the try, so at least one is made even with a zero timeout.
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd >= 0) {
      sockaddr_in a = loopback(port);
      bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
      ::close(fd);
      if (ok) return true;
    }
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(20ms);
  }
}

bool tcpConnectsWithin(int port, std::chrono::milliseconds timeout) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return false;
  sockaddr_in a = loopback(port);
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  if (!ok && errno == EINPROGRESS) {
    pollfd p{fd, POLLOUT, 0};
    if (::poll(&p, 1, static_cast<int>(timeout.count())) == 1) {
      // A socket also turns writable when its connect fails; SO_ERROR tells the two apart.
      int err = 0;
      socklen_t len = sizeof err;
      ok = ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0;
    }
  }
  ::close(fd);
  return ok;
}

HTTPClient::~HTTPClient() { closeConn(); }

void HTTPClient::closeConn() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  buffer_.clear();
}

Status HTTPClient::connect() {
  closeConn();
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) return fail(fmt::format("socket: {}", std::strerror(errno)));
  int one = 1;
  ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  sockaddr_in a = loopback(port_);
  if (::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    // Formatted before closeConn(), whose close() could overwrite errno.
    auto e = fmt::format("connect 127.0.0.1:{}: {}", port_, std::strerror(errno));
    closeConn();
    return fail(e);
  }
  return {};
}

Result<int> HTTPClient::send(const HTTPRequest& req) {
  std::string wire = fmt::format("{} {} HTTP/1.1\r\nHost: {}\r\nUser-Agent: brenvik-e2e/1\r\n", req.method,
                                 req.path, req.host);
  for (const auto& h : req.headers) wire += h + "\r\n";
  wire += "\r\n";
  bool head = req.method == "HEAD";
  // Only a reused connection earns a second try; a failure on a new one is returned directly.
  bool fresh = fd_ < 0;
  if (fresh) {
    if (auto st = connect(); !st) return std::unexpected(st.error());
  }
  auto r = exchange(wire, head);
  if (!r && !fresh) {  // a kept-alive connection may have been closed by the server
    if (auto st = connect(); !st) return std::unexpected(st.error());
    r = exchange(wire, head);
  }
  // A failed exchange can leave half a response in the buffer, so the next send() must start on a
  // new connection.
  if (!r) closeConn();
  return r;
}

Result<int> HTTPClient::exchange(const std::string& wire, bool head) {
  size_t off = 0;
  while (off < wire.size()) {
    // MSG_NOSIGNAL turns a closed peer into an error instead of a SIGPIPE that would end the test
    // program. The call may take only part of the data, so `off` tracks the rest.
    ssize_t w = ::send(fd_, wire.data() + off, wire.size() - off, MSG_NOSIGNAL);
    if (w < 0) {
      if (errno == EINTR) continue;
      return fail(fmt::format("send: {}", std::strerror(errno)));
    }
    off += static_cast<size_t>(w);
  }
  auto fill = [&]() -> Status {
    pollfd p{fd_, POLLIN, 0};
    int pr = ::poll(&p, 1, kIOTimeoutMs);
    if (pr <= 0) return fail("read: timed out");
    char buf[16384];
    ssize_t got = ::recv(fd_, buf, sizeof buf, 0);
    if (got <= 0) return fail("read: connection closed");
    buffer_.append(buf, static_cast<size_t>(got));
    return {};
  };
  size_t end;
  while ((end = buffer_.find("\r\n\r\n")) == std::string::npos) {
    if (auto st = fill(); !st) return std::unexpected(st.error());
  }
  // Keeps the last header's own line end, so the loop below finds one for every line; the erase
  // also removes the blank line.
  std::string head_ = buffer_.substr(0, end + 2);
  buffer_.erase(0, end + 4);
  int status = 0;
  if (std::sscanf(head_.c_str(), "HTTP/1.%*d %d", &status) != 1) return fail("bad status line");
  size_t length = 0;
  bool chunked = false, closeAfter = false;
  for (size_t pos = head_.find("\r\n") + 2; pos < head_.size();) {
    size_t eol = head_.find("\r\n", pos);
    std::string line = head_.substr(pos, eol - pos);
    pos = eol + 2;
    std::string lower;
    for (char c : line) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // 15 is the length of "content-length:"; stoul skips the space that follows.
    if (lower.rfind("content-length:", 0) == 0) length = std::stoul(lower.substr(15));
    if (lower.rfind("transfer-encoding:", 0) == 0 && lower.find("chunked") != std::string::npos)
      chunked = true;
    if (lower.rfind("connection:", 0) == 0 && lower.find("close") != std::string::npos) closeAfter = true;
  }
  body_.clear();
  // These responses carry no body even if a Content-Length is present, and waiting for one would
  // run into the timeout.
  bool noBody = head || status == 204 || status == 304 || (status >= 100 && status < 200);
  if (!noBody && chunked) {
    while (true) {
      size_t eol;
      while ((eol = buffer_.find("\r\n")) == std::string::npos) {
        if (auto st = fill(); !st) return std::unexpected(st.error());
      }
      // Chunk sizes are hexadecimal, so "1a" means 26 bytes; stoul stops at a ";" that begins an
      // extension.
      size_t size = std::stoul(buffer_.substr(0, eol), nullptr, 16);
      // Waits for size line, data and both line ends: "5\r\nhello\r\n" has eol 1 and needs 1 + 2 +
      // 5 + 2 = 10 bytes. The final "0\r\n\r\n" is consumed the same way before the loop ends.
      while (buffer_.size() < eol + 2 + size + 2) {
        if (auto st = fill(); !st) return std::unexpected(st.error());
      }
      body_.append(buffer_, eol + 2, size);
      buffer_.erase(0, eol + 2 + size + 2);
      if (size == 0) break;
    }
  } else if (!noBody) {
    while (buffer_.size() < length) {
      if (auto st = fill(); !st) return std::unexpected(st.error());
    }
    body_.assign(buffer_, 0, length);
    buffer_.erase(0, length);
  }
  // Closing now makes the next send() connect first; body_ stays readable.
  if (closeAfter) closeConn();
  return status;
}

}  // namespace brenvik::e2e
