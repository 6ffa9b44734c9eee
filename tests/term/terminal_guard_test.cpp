// The terminal guard on a real pseudo-terminal: the probe program takes over
// the terminal, then ends in one of several ways; the terminal's modes and
// screen must come back every time.
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <functional>
#include <string>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const std::string kSetUp = "\x1b[?1049h\x1b[?25l\x1b[?1002h\x1b[?1006h";
const std::string kRestore = "\x1b[0m\x1b[?1006l\x1b[?1002l\x1b[?25h\x1b[?1049l";

class Probe {
 public:
  explicit Probe(const char* mode) {
    winsize size{};
    size.ws_row = 10;
    size.ws_col = 40;
    EXPECT_EQ(openpty(&master_, &slave_, nullptr, nullptr, &size), 0);
    EXPECT_EQ(tcgetattr(slave_, &before_), 0);
    pid_ = fork();
    if (pid_ == 0) {
      // Start the probe with no signal blocked, whatever this process (or a
      // sanitizer's fork) had blocked.
      sigset_t none;
      sigemptyset(&none);
      sigprocmask(SIG_SETMASK, &none, nullptr);
      setsid();
      ioctl(slave_, TIOCSCTTY, 0);
      dup2(slave_, 0);
      dup2(slave_, 1);
      dup2(slave_, 2);
      close(master_);
      close(slave_);
      execl(TERM_GUARD_PROBE, TERM_GUARD_PROBE, mode, static_cast<char*>(nullptr));
      _exit(127);
    }
  }
  ~Probe() {
    if (pid_ > 0 && !reaped_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    close(master_);
    close(slave_);
  }

  // Reads the terminal until `text` has appeared (false after 10 s).
  bool waitFor(const std::string& text) {
    const auto deadline = Clock::now() + 10s;
    while (output_.find(text) == std::string::npos) {
      if (Clock::now() > deadline) return false;
      readSome(100);
    }
    return true;
  }

  // Reads until the program has ended; its wait status.
  int waitExit() {
    const auto deadline = Clock::now() + 10s;
    int status = 0;
    while (Clock::now() < deadline) {
      readSome(50);
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        reaped_ = true;
        readSome(0);
        return status;
      }
    }
    ADD_FAILURE() << "the probe did not end";
    return -1;
  }

  void type(const std::string& keys) {
    EXPECT_EQ(write(master_, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
  }
  void resize(int cols, int rows) {
    winsize size{};
    size.ws_row = static_cast<unsigned short>(rows);
    size.ws_col = static_cast<unsigned short>(cols);
    ioctl(master_, TIOCSWINSZ, &size);
  }
  pid_t pid() const { return pid_; }
  const std::string& output() const { return output_; }
  // The local modes the terminal had before the probe ran are back.
  bool modesRestored() const {
    termios now{};
    if (tcgetattr(slave_, &now) != 0) return false;
    const tcflag_t local = ICANON | ECHO | ISIG | IEXTEN;
    return (now.c_lflag & local) == (before_.c_lflag & local) && now.c_iflag == before_.c_iflag &&
           now.c_oflag == before_.c_oflag;
  }

 private:
  void readSome(int timeoutMs) {
    pollfd p{master_, POLLIN, 0};
    while (poll(&p, 1, timeoutMs) > 0 && (p.revents & POLLIN)) {
      char buf[4096];
      const ssize_t n = read(master_, buf, sizeof buf);
      if (n <= 0) return;
      output_.append(buf, static_cast<size_t>(n));
      timeoutMs = 0;
    }
  }

  int master_ = -1;
  int slave_ = -1;
  pid_t pid_ = -1;
  bool reaped_ = false;
  termios before_{};
  std::string output_;
};

// ThreadSanitizer holds back signals in its own handler and was seen to
// lose some of them (SIGTERM, SIGINT, SIGWINCH) in an idle single-threaded
// program; the cases driven by signals run in the other builds only.
#if defined(__SANITIZE_THREAD__)
constexpr bool kSignalsReliable = false;
#else
constexpr bool kSignalsReliable = true;
#endif

TEST(TerminalGuard, RestoresTerminalOnEveryWayOut) {
  struct Case {
    const char* name;
    const char* mode;
    std::function<void(Probe&)> end;
    std::function<bool(int)> statusOk;
    const char* printed;  // what the probe prints after the loop, if it gets there
    bool bySignal = false;
  };
  auto signaled = [](int sig) { return [sig](int s) { return WIFSIGNALED(s) && WTERMSIG(s) == sig; }; };
  auto crashed = [](int s) { return !(WIFEXITED(s) && WEXITSTATUS(s) == 0); };
  const Case cases[] = {
      {"quit key", "exit", [](Probe& p) { p.type("q"); },
       [](int s) { return WIFEXITED(s) && WEXITSTATUS(s) == 0; }, "result: ok"},
      {"SIGTERM", "exit", [](Probe& p) { kill(p.pid(), SIGTERM); }, signaled(SIGTERM), nullptr, true},
      {"SIGHUP", "exit", [](Probe& p) { kill(p.pid(), SIGHUP); }, signaled(SIGHUP), nullptr, true},
      {"SIGINT", "exit", [](Probe& p) { kill(p.pid(), SIGINT); }, signaled(SIGINT), nullptr, true},
      {"SIGTERM returned as error", "return", [](Probe& p) { kill(p.pid(), SIGTERM); },
       [](int s) { return WIFEXITED(s) && WEXITSTATUS(s) == 1; }, "result: terminated by SIGTERM", true},
      {"ctrl+c is a key, not a signal", "exit",
       [](Probe& p) {
         p.type("\x03");
         EXPECT_TRUE(p.waitFor("last key: ctrl+c"));
         p.type("q");
       },
       [](int s) { return WIFEXITED(s) && WEXITSTATUS(s) == 0; }, "result: ok"},
      {"abort in Update", "exit", [](Probe& p) { p.type("c"); }, crashed, nullptr},
      {"segfault in Update", "exit", [](Probe& p) { p.type("s"); }, crashed, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.bySignal && !kSignalsReliable) continue;
    Probe probe(c.mode);
    if (!probe.waitFor("probe ready 40x10")) {
      ADD_FAILURE() << "no first frame: " << probe.output();
      continue;
    }
    c.end(probe);
    const int status = probe.waitExit();
    EXPECT_TRUE(c.statusOk(status)) << "wait status " << status;
    const std::string& out = probe.output();
    EXPECT_TRUE(out.starts_with(kSetUp)) << out;
    const size_t restored = out.find(kRestore);
    if (restored == std::string::npos) {
      ADD_FAILURE() << "terminal not restored: " << out;
      continue;
    }
    EXPECT_EQ(out.find(kRestore, restored + 1), std::string::npos) << "restored once";
    if (c.printed) {
      EXPECT_NE(out.find(c.printed, restored), std::string::npos) << out;
    }
    EXPECT_TRUE(probe.modesRestored());
  }
}

TEST(TerminalGuard, ResizeSendsTheNewSize) {
  if (!kSignalsReliable) GTEST_SKIP() << "signals are unreliable under ThreadSanitizer";
  Probe probe("exit");
  ASSERT_TRUE(probe.waitFor("probe ready 40x10"));
  probe.resize(50, 12);  // the kernel sends SIGWINCH
  EXPECT_TRUE(probe.waitFor("probe ready 50x12")) << probe.output();
  probe.type("q");
  EXPECT_EQ(probe.waitExit(), 0);
}

}  // namespace
