/*
 * Starts child programs in two ways: as a long-lived Process whose output goes to files, or as a
 * one-shot run that feeds stdin and collects both outputs through pipes until a deadline. Both
 * share one fork and exec routine, which puts the child in its own process group so that a kill
 * can reach its descendants too. Once a child is reaped, Process stores the status, and later
 * calls answer from it instead of waiting on the pid again.
 */
#include "harness/process.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <thread>

#include <fmt/format.h>

extern char** environ;

namespace brenvik::e2e {
namespace {

using Clock = std::chrono::steady_clock;

std::vector<std::string> buildEnv(const EnvOverrides& o) {
  std::map<std::string, std::string> env;
  if (!o.clear) {
    for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
      std::string_view kv(*e);
      // The split is at the first '=', so "A=b=c" gives A the value "b=c".
      auto eq = kv.find('=');
      if (eq == std::string_view::npos) continue;
      env[std::string(kv.substr(0, eq))] = std::string(kv.substr(eq + 1));
    }
  }
  // Removals come before additions, so a name present in both lists ends up set.
  for (const auto& name : o.unset) env.erase(name);
  for (const auto& [k, v] : o.set) env[k] = v;
  std::vector<std::string> out;
  out.reserve(env.size());
  for (const auto& [k, v] : env) out.push_back(k + "=" + v);
  return out;
}

// The pointers lead into v's own strings, so v must outlive the result and stay unchanged. The
// closing null is the end mark execve needs.
std::vector<char*> cstrings(std::vector<std::string>& v) {
  std::vector<char*> out;
  for (auto& s : v) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

// The program file for argv[0]: as given when it holds a '/', else the first
// executable match in PATH (the child's PATH when the overrides set one).
std::string resolveProgram(const std::string& name, const std::vector<std::string>& env) {
  if (name.find('/') != std::string::npos) return name;
  std::string path = "/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin";
  for (const auto& kv : env) {
    if (kv.starts_with("PATH=")) path = kv.substr(5);
  }
  size_t pos = 0;
  // The <= lets a trailing empty entry be seen: "/bin:" yields "/bin" and then "", which stands
  // for the current directory.
  while (pos <= path.size()) {
    size_t colon = path.find(':', pos);
    if (colon == std::string::npos) colon = path.size();
    std::string dir = path.substr(pos, colon - pos);
    std::string candidate = (dir.empty() ? "." : dir) + "/" + name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    pos = colon + 1;
  }
  return name;
}

// Starts a child with explicit fds for 0/1/2 (-1 keeps the parent's for 1
// and 2), in its own process group, with default signal handling, and with
// SIGTERM as its parent-death signal, so that a test program that is killed
// (a ctest timeout) takes its servers with it. Only async-signal-safe calls
// run between fork and exec.
Result<pid_t> spawnRaw(const std::vector<std::string>& argv, const EnvOverrides& envOverrides,
                       const std::string& cwd, int in, int out, int err, const std::vector<int>& closeFds) {
  if (argv.empty()) return fail("spawn: empty argv");
  std::vector<std::string> args = argv;
  std::vector<std::string> env = buildEnv(envOverrides);
  // Whatever allocates memory is done before the fork. In a child forked from a threaded program,
  // malloc could wait for a lock whose holder does not exist there.
  std::string program = resolveProgram(args[0], env);
  auto cargs = cstrings(args);
  auto cenv = cstrings(env);
  int report[2];
  // This pipe tells whether exec worked. Success closes the write end through O_CLOEXEC and the
  // parent reads end of file; a failure sends the errno first.
  if (::pipe2(report, O_CLOEXEC) != 0) return fail(fmt::format("pipe: {}", std::strerror(errno)));
  const pid_t parent = ::getpid();

  pid_t pid = ::fork();
  if (pid < 0) {
    int e = errno;
    ::close(report[0]);
    ::close(report[1]);
    return fail(fmt::format("fork: {}", std::strerror(e)));
  }
  if (pid == 0) {
    ::setpgid(0, 0);
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    // If the parent died before prctl took effect, no death signal would come. A changed parent
    // pid reveals that case.
    if (::getppid() != parent) ::_exit(127);
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    // Ignored signals and the blocked mask survive exec, so both are reset. The call fails for
    // SIGKILL and SIGSTOP, which cannot be changed anyway.
    for (int sig = 1; sig < NSIG; ++sig) ::sigaction(sig, &dfl, nullptr);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    const int targets[3] = {0, 1, 2};
    const int sources[3] = {in, out, err};
    for (int i = 0; i < 3; ++i) {
      if (sources[i] < 0) continue;
      // dup2 onto the same number does nothing and would leave close-on-exec set, so the flag is
      // cleared by hand. A real dup2 yields a descriptor without it.
      if (sources[i] == targets[i]) {
        ::fcntl(targets[i], F_SETFD, 0);
      } else if (::dup2(sources[i], targets[i]) < 0) {
        int e = errno;
        (void)!::write(report[1], &e, sizeof e);
        ::_exit(127);
      }
    }
    for (int fd : closeFds) ::close(fd);
    if (!cwd.empty() && ::chdir(cwd.c_str()) != 0) {
      int e = errno;
      (void)!::write(report[1], &e, sizeof e);
      ::_exit(127);
    }
    ::execve(program.c_str(), cargs.data(), cenv.data());
    int e = errno;
    (void)!::write(report[1], &e, sizeof e);
    ::_exit(127);
  }
  ::close(report[1]);
  // The parent's write end has to be closed by now, or the read below would not see end of file
  // after a successful exec.
  int childErrno = 0;
  ssize_t got;
  do {
    got = ::read(report[0], &childErrno, sizeof childErrno);
  } while (got < 0 && errno == EINTR);
  ::close(report[0]);
  if (got == static_cast<ssize_t>(sizeof childErrno)) {
    // The child has reported failure and is exiting; collecting it here leaves no zombie behind.
    int st = 0;
    ::waitpid(pid, &st, 0);
    return fail(fmt::format("spawn {}: {}", argv[0], std::strerror(childErrno)));
  }
  return pid;
}

int openOrNull(const std::string& path, int flags) {
  return ::open(path.empty() ? "/dev/null" : path.c_str(), flags | O_CLOEXEC, 0644);
}

}  // namespace

// Follows the shell's convention: exit code 3 stays 3, and death by SIGKILL (9) becomes 137.
int decodeWaitStatus(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

Process::~Process() {
  // A moved-from object has pid -1 and a reaped one has a status, so neither signals anything
  // here.
  if (pid_ > 0 && !status_) stop(SIGTERM, 2s);
}

Process::Process(Process&& other) noexcept : pid_(other.pid_), status_(other.status_) { other.release(); }

Process& Process::operator=(Process&& other) noexcept {
  if (this != &other) {
    // The child held so far is stopped before its pid is overwritten, so this assignment can block
    // for the grace period and longer.
    if (pid_ > 0 && !status_) stop(SIGTERM, 2s);
    pid_ = other.pid_;
    status_ = other.status_;
    other.release();
  }
  return *this;
}

void Process::release() {
  pid_ = -1;
  status_.reset();
}

Result<Process> Process::spawn(const std::vector<std::string>& argv, const SpawnOptions& o) {
  int in = openOrNull(o.stdinPath, O_RDONLY);
  int out = o.stdoutPath.empty()
                ? -1
                : ::open(o.stdoutPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  int err = -1;
  if (!o.stderrPath.empty()) {
    // One shared descriptor means one file offset, so the two streams interleave. Opening the file
    // twice would let them overwrite each other.
    err = o.stderrPath == o.stdoutPath
              ? out
              : ::open(o.stderrPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  }
  auto pid = spawnRaw(argv, o.env, o.cwd, in, out, err, {});
  if (in >= 0) ::close(in);
  if (out >= 0) ::close(out);
  // When both streams share a descriptor it is already closed, and a second close could hit an
  // unrelated file opened by another thread.
  if (err >= 0 && err != out) ::close(err);
  if (!pid) return std::unexpected(pid.error());
  return Process(*pid);
}

// Asking also reaps: the first call after the exit collects the child and stores its status, which
// wait() and stop() rely on.
bool Process::running() {
  if (pid_ <= 0 || status_) return false;
  int st = 0;
  pid_t r = ::waitpid(pid_, &st, WNOHANG);
  if (r == pid_) {
    status_ = decodeWaitStatus(st);
    return false;
  }
  // Someone else has collected the child, so its real status is lost and -1 stands in for it.
  if (r < 0 && errno == ECHILD) {
    status_ = -1;
    return false;
  }
  return true;
}

void Process::signal(int sig) {
  // After reaping, the kernel may give the pid to another process, so nothing is sent.
  if (pid_ <= 0 || status_) return;
  ::kill(-pid_, sig);
  ::kill(pid_, sig);
}

std::optional<int> Process::wait(std::chrono::milliseconds timeout) {
  auto deadline = Clock::now() + timeout;
  auto pause = 1ms;
  while (running()) {
    // An empty result means the child still runs at the deadline, or that this object holds no
    // child.
    if (Clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(pause);
    // The pauses go 1, 2, 4, 8, 16 and then 20 ms, which notices quick exits early and keeps long
    // waits cheap.
    pause = std::min(pause * 2, std::chrono::milliseconds(20));
  }
  return status_;
}

// Escalates from the given signal to SIGKILL once the grace period ends. A child that had already
// exited keeps its own status; -1 means there is no child or its status could not be had.
int Process::stop(int sig, std::chrono::milliseconds grace) {
  if (pid_ <= 0) return -1;
  if (!running()) {
    ::kill(-pid_, SIGKILL);  // leftovers of its group, if any
    return *status_;
  }
  signal(sig);
  if (auto st = wait(grace)) {
    ::kill(-pid_, SIGKILL);
    return *st;
  }
  ::kill(-pid_, SIGKILL);
  ::kill(pid_, SIGKILL);
  return wait(5s).value_or(-1);
}

// Without a newline find gives npos, and substr then returns the whole text.
std::string RunResult::firstErrLine() const { return err.substr(0, err.find('\n')); }

RunResult run(const std::vector<std::string>& argv, const RunOptions& o) {
  RunResult r;
  int inPipe[2], outPipe[2], errPipe[2];
  if (::pipe2(inPipe, O_CLOEXEC) != 0) return r;
  if (::pipe2(outPipe, O_CLOEXEC) != 0) {
    ::close(inPipe[0]), ::close(inPipe[1]);
    return r;
  }
  if (::pipe2(errPipe, O_CLOEXEC) != 0) {
    ::close(inPipe[0]), ::close(inPipe[1]), ::close(outPipe[0]), ::close(outPipe[1]);
    return r;
  }
  auto pid = spawnRaw(argv, o.env, o.cwd, inPipe[0], outPipe[1], errPipe[1], {});
  ::close(inPipe[0]);
  ::close(outPipe[1]);
  ::close(errPipe[1]);
  // With the child's pipe ends closed in this process, end of file on its outputs depends on the
  // child and whatever inherited them.
  if (!pid) {
    ::close(inPipe[1]), ::close(outPipe[0]), ::close(errPipe[0]);
    // A failed start is reported through err, so describe() shows the reason.
    r.err = pid.error().what();
    return r;
  }

  int inFd = inPipe[1];
  ::fcntl(inFd, F_SETFL, O_NONBLOCK);
  // The write end is non-blocking, so a child that is slow to read its input cannot stall the loop
  // that drains its output.
  size_t written = 0;
  if (o.input.empty()) {
    ::close(inFd);
    // With no input, stdin is closed at once and a child that reads it sees end of file instead of
    // waiting.
    inFd = -1;
  }
  int outFd = outPipe[0], errFd = errPipe[0];
  auto deadline = Clock::now() + o.timeout;
  char buf[65536];
  // Both outputs are served in one loop, because a child blocked on a full stderr pipe would not
  // finish its stdout. The loop ends when both are closed, not when the child exits, so a
  // background process that keeps them open holds it until the timeout.
  while (outFd >= 0 || errFd >= 0) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) {
      r.timedOut = true;
      break;
    }
    pollfd fds[3];
    int n = 0;
    int outIdx = -1, errIdx = -1, inIdx = -1;
    if (outFd >= 0) outIdx = n, fds[n++] = {outFd, POLLIN, 0};
    if (errFd >= 0) errIdx = n, fds[n++] = {errFd, POLLIN, 0};
    if (inFd >= 0) inIdx = n, fds[n++] = {inFd, POLLOUT, 0};
    int pr = ::poll(fds, n, static_cast<int>(std::min<long long>(left, 100)));
    if (pr < 0 && errno != EINTR) break;
    auto drain = [&](int idx, int& fd, std::string& sink) {
      // A hang-up also sets revents and may leave unread data in the pipe, so the descriptor is
      // read until it gives 0 instead of being closed at the first sign.
      if (idx < 0 || fds[idx].revents == 0) return;
      ssize_t got = ::read(fd, buf, sizeof buf);
      if (got > 0) {
        sink.append(buf, static_cast<size_t>(got));
      } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
        ::close(fd);
        fd = -1;
      }
    };
    drain(outIdx, outFd, r.out);
    drain(errIdx, errFd, r.err);
    if (inIdx >= 0 && fds[inIdx].revents != 0) {
      // The pipe may take just part of the data; written remembers where the next round goes on.
      ssize_t w = ::write(inFd, o.input.data() + written, o.input.size() - written);
      if (w > 0) written += static_cast<size_t>(w);
      // A lasting write error counts as input finished: stdin is closed, and the output is still
      // collected.
      if (w < 0 && errno != EAGAIN && errno != EINTR) written = o.input.size();
      if (written >= o.input.size()) {
        ::close(inFd);
        inFd = -1;
      }
    }
  }
  if (inFd >= 0) ::close(inFd);
  if (outFd >= 0) ::close(outFd);
  if (errFd >= 0) ::close(errFd);

  int st = 0;
  if (r.timedOut) {
    ::kill(-*pid, SIGKILL);
    ::kill(*pid, SIGKILL);
    ::waitpid(*pid, &st, 0);
    // The whole group was killed and the child reaped with a blocking wait; a child that died from
    // that SIGKILL reports 137 here.
    r.status = decodeWaitStatus(st);
    return r;
  }
  // Output closed; the child should exit now. Bound the wait all the same.
  auto waitDeadline = deadline;
  // The deadline is the one set at the start, so a child that closes its outputs but lives on gets
  // no extra time. It is killed as in the case above.
  while (true) {
    pid_t w = ::waitpid(*pid, &st, WNOHANG);
    if (w == *pid) {
      r.status = decodeWaitStatus(st);
      break;
    }
    if (w < 0 && errno != EINTR) break;
    if (Clock::now() >= waitDeadline) {
      r.timedOut = true;
      ::kill(-*pid, SIGKILL);
      ::kill(*pid, SIGKILL);
      ::waitpid(*pid, &st, 0);
      r.status = decodeWaitStatus(st);
      break;
    }
    std::this_thread::sleep_for(2ms);
  }
  return r;
}

std::string describe(const RunResult& r) {
  return fmt::format("status {}{}\n--- stdout ---\n{}\n--- stderr ---\n{}", r.status,
                     r.timedOut ? " (timed out, killed)" : "", r.out, r.err);
}

}  // namespace brenvik::e2e
