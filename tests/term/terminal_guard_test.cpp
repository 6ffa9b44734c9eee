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
#include <cstdio>
#include <functional>
#include <string>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const std::string kSetUp = "\x1b[?1049h\x1b[?25l\x1b[?1002h\x1b[?1006h";
const std::string kRestore = "\x1b[0m\x1b[?1006l\x1b[?1002l\x1b[?25h\x1b[?1049l";

// How the probe runs: alone in a session of its own, or as a shell would
// start a job (a foreground process group of its own under a session leader
// that waits for it), so that it can be stopped and continued.
enum class Launch { kAlone, kAsJob };

class Probe {
 public:
  explicit Probe(const char* mode, Launch launch = Launch::kAlone) {
    int pidPipe[2] = {-1, -1};
    if (launch == Launch::kAsJob) {
      EXPECT_EQ(pipe(pidPipe), 0);
    }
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
      if (launch == Launch::kAsJob) runAsJob(mode, pidPipe);
      execl(TERM_GUARD_PROBE, TERM_GUARD_PROBE, mode, static_cast<char*>(nullptr));
      _exit(127);
    }
    target_ = pid_;
    if (launch == Launch::kAsJob) {
      close(pidPipe[1]);
      pid_t job = -1;
      EXPECT_EQ(read(pidPipe[0], &job, sizeof job), static_cast<ssize_t>(sizeof job));
      close(pidPipe[0]);
      target_ = job;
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

  // Reads the terminal until `text` has appeared at or after `from` (false
  // after 10 s).
  bool waitFor(const std::string& text, size_t from = 0) {
    const auto deadline = Clock::now() + 10s;
    while (output_.find(text, from) == std::string::npos) {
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
  // The probe program's pid (under a session leader when run as a job).
  pid_t pid() const { return target_; }
  // The probe's state letter in /proc ('T' while stopped).
  char state() const {
    FILE* f = std::fopen(("/proc/" + std::to_string(target_) + "/stat").c_str(), "r");
    if (f == nullptr) return '?';
    char state = '?';
    (void)!std::fscanf(f, "%*d (%*[^)]) %c", &state);
    std::fclose(f);
    return state;
  }
  bool waitForState(char want) {
    const auto deadline = Clock::now() + 10s;
    while (state() != want) {
      if (Clock::now() > deadline) return false;
      readSome(10);
    }
    return true;
  }
  // The terminal's input is raw (as the dashboard sets it) or cooked.
  bool rawInput() const {
    termios now{};
    return tcgetattr(slave_, &now) == 0 && (now.c_lflag & (ICANON | ECHO | ISIG)) == 0;
  }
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
  // In the session leader: starts the probe in a process group of its own,
  // gives it the terminal, sends its pid up the pipe, and ends as it ends.
  [[noreturn]] static void runAsJob(const char* mode, const int pidPipe[2]) {
    close(pidPipe[0]);
    const pid_t job = fork();
    if (job == 0) {
      close(pidPipe[1]);
      setpgid(0, 0);
      signal(SIGTTOU, SIG_IGN);
      tcsetpgrp(0, getpid());
      signal(SIGTTOU, SIG_DFL);
      execl(TERM_GUARD_PROBE, TERM_GUARD_PROBE, mode, static_cast<char*>(nullptr));
      _exit(127);
    }
    setpgid(job, job);
    (void)!write(pidPipe[1], &job, sizeof job);
    close(pidPipe[1]);
    int status = 0;
    while (waitpid(job, &status, 0) < 0 && errno == EINTR) {
    }
    _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
  }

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
  pid_t target_ = -1;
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

// Suspending by the key (a plain byte in raw mode) and by SIGTSTP: the
// terminal is fully restored while the probe is stopped; continued, it gets
// the modes back, repaints, and picks up a resize that happened meanwhile.
TEST(TerminalGuard, SuspendRestoresTheTerminalAndContinueTakesItBack) {
  if (!kSignalsReliable) GTEST_SKIP() << "signals are unreliable under ThreadSanitizer";
  struct Case {
    const char* name;
    std::function<void(Probe&)> suspend;
  };
  const Case cases[] = {
      {"ctrl+z", [](Probe& p) { p.type("\x1a"); }},
      {"SIGTSTP", [](Probe& p) { kill(p.pid(), SIGTSTP); }},
  };
  Probe probe("exit", Launch::kAsJob);
  ASSERT_TRUE(probe.waitFor("probe ready 40x10")) << probe.output();
  int width = 40;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(probe.rawInput());
    const size_t before = probe.output().size();
    c.suspend(probe);
    ASSERT_TRUE(probe.waitForState('T')) << "the probe did not stop";
    EXPECT_TRUE(probe.waitFor(kRestore, before)) << probe.output().substr(before);
    EXPECT_TRUE(probe.modesRestored());
    const size_t stopped = probe.output().size();

    width += 5;
    probe.resize(width, 12);  // while stopped
    kill(probe.pid(), SIGCONT);
    const std::string frame = "probe ready " + std::to_string(width) + "x12";
    EXPECT_TRUE(probe.waitFor(frame, stopped)) << probe.output().substr(stopped);
    const std::string& out = probe.output();
    const size_t setUp = out.find(kSetUp, stopped);
    EXPECT_NE(setUp, std::string::npos) << "the modes are set up again";
    EXPECT_LT(setUp, out.find(frame, stopped));
    EXPECT_NE(out.find("\x1b[H\x1b[2J", stopped), std::string::npos) << "the whole screen is repainted";
    EXPECT_TRUE(probe.rawInput());
  }
  probe.type("q");
  EXPECT_EQ(probe.waitExit(), 0);
}

}  // namespace
