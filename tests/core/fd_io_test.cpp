#include "core/fd_io.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <string>
#include <thread>

#include "core/unique_fd.h"

namespace brenvik {
namespace {

std::atomic<int> interrupts{0};
extern "C" void countInterrupt(int) { interrupts.fetch_add(1); }

// A pipe of one page, and SIGUSR1 with a handler that does not restart
// system calls: a writer blocked on the full pipe that gets the signal
// returns from write() early, with a short count (or EINTR when it had
// written nothing yet).
class InterruptedPipe : public ::testing::Test {
 protected:
  void SetUp() override {
    int fds[2];
    ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
    readFd_.reset(fds[0]);
    writeFd_.reset(fds[1]);
    capacity_ = fcntl(writeFd_.get(), F_SETPIPE_SZ, 4096);
    ASSERT_GT(capacity_, 0);
    ASSERT_EQ(fcntl(readFd_.get(), F_SETFL, O_NONBLOCK), 0);
    struct sigaction action {};
    action.sa_handler = countInterrupt;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;
    ASSERT_EQ(sigaction(SIGUSR1, &action, &previous_), 0);
    interrupts = 0;
  }
  void TearDown() override { sigaction(SIGUSR1, &previous_, nullptr); }

  // Runs `write` on a thread of its own; each time the pipe is full,
  // interrupts it, then drains the pipe. Returns every byte that came out.
  template <class Write>
  std::string drainWhileInterrupting(Write write) {
    std::atomic<bool> done{false};
    std::thread writer([&] {
      write();
      done = true;
    });
    std::string got;
    char buf[65536];
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (;;) {
      int queued = 0;
      ioctl(readFd_.get(), FIONREAD, &queued);
      if (done.load()) {
        for (ssize_t n; (n = read(readFd_.get(), buf, sizeof buf)) > 0;)
          got.append(buf, static_cast<size_t>(n));
        break;
      }
      if (queued >= capacity_) {
        pthread_kill(writer.native_handle(), SIGUSR1);
        // One pipe's worth only: the writer fills it again, and is cut again.
        const ssize_t n = read(readFd_.get(), buf, static_cast<size_t>(capacity_));
        if (n > 0) got.append(buf, static_cast<size_t>(n));
      } else if (std::chrono::steady_clock::now() > deadline) {
        ADD_FAILURE() << "writer did not finish";
        readFd_.reset();  // fails the writer's next write
        break;
      }
      std::this_thread::yield();
    }
    writer.join();
    return got;
  }

  static std::string pattern(std::size_t size) {
    std::string s(size, '\0');
    for (std::size_t i = 0; i < size; ++i) s[i] = static_cast<char>('a' + (i * 7 + i / 251) % 26);
    return s;
  }

  UniqueFd readFd_;
  UniqueFd writeFd_;
  int capacity_ = 0;
  struct sigaction previous_ {};
};

// The fixture does make write() stop short: one call writes only part.
TEST_F(InterruptedPipe, OneWriteStopsShort) {
  const std::string data = pattern(64 * 1024);
  ssize_t written = 0;
  const std::string got =
      drainWhileInterrupting([&] { written = ::write(writeFd_.get(), data.data(), data.size()); });
  EXPECT_GT(interrupts.load(), 0);
  ASSERT_GT(written, 0);
  EXPECT_LT(static_cast<size_t>(written), data.size());
  EXPECT_EQ(got, data.substr(0, static_cast<size_t>(written)));
}

TEST_F(InterruptedPipe, WriteAllWritesEverythingInOrder) {
  const std::string data = pattern(256 * 1024);
  bool ok = false;
  const std::string got = drainWhileInterrupting([&] { ok = writeAll(writeFd_.get(), data); });
  EXPECT_GT(interrupts.load(), 1);  // more than one write() was cut short
  EXPECT_TRUE(ok);
  EXPECT_EQ(got.size(), data.size());
  EXPECT_TRUE(got == data);
}

TEST(WriteAll, ReportsAFailedWrite) {
  struct Case {
    const char* name;
    bool closeReadEnd;  // EPIPE (SIGPIPE ignored) instead of EBADF
    int err;
  } cases[] = {{"closed fd", false, EBADF}, {"no reader", true, EPIPE}};
  const auto oldPipe = signal(SIGPIPE, SIG_IGN);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    int fds[2];
    ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
    close(fds[0]);
    if (!c.closeReadEnd) close(fds[1]);
    errno = 0;
    EXPECT_FALSE(writeAll(fds[1], "x"));
    EXPECT_EQ(errno, c.err);
    if (c.closeReadEnd) close(fds[1]);
  }
  signal(SIGPIPE, oldPipe);
  EXPECT_TRUE(writeAll(-1, ""));  // nothing to write is no write
}

}  // namespace
}  // namespace brenvik
