/*
 * Runs one command in a tmux pane on a server of its own, and lets a test type into it and read
 * its screen. start() writes the config, spawns the server, waits for its socket and then opens
 * the session; later calls each run a short-lived tmux client against that socket. The waiting
 * methods poll, since nothing here is notified of a change. The command's exit status comes back
 * through a file in dir_, with tmux's own pane status as the fallback. A non-empty socket_ marks
 * an object whose server must be told to quit.
 */
#include "harness/tmux.h"

#include <thread>

#include <fmt/format.h>

namespace brenvik::e2e {
namespace {

// Wraps the word in single quotes, where a POSIX shell expands nothing. A quote inside closes the
// string, adds an escaped quote and opens it again, so it's becomes 'it'\''s'; an empty word
// becomes '' and is not lost.
std::string quoteWord(const std::string& s) {
  std::string q = "'";
  for (char c : s) {
    if (c == '\'')
      q += "'\\''";
    else
      q += c;
  }
  return q + "'";
}

constexpr const char* kTarget = "brenvik-e2e";

}  // namespace

std::string shellJoin(const std::vector<std::string>& argv) {
  std::string s;
  for (const auto& a : argv) {
    if (!s.empty()) s += ' ';
    s += quoteWord(a);
  }
  return s;
}

Result<Tmux> Tmux::start(const std::vector<std::string>& argv, const TmuxOptions& o) {
  Tmux t;
  t.socket_ = t.dir_.file("tmux.sock");
  t.width_ = o.width;
  t.height_ = o.height;
  std::string conf = t.dir_.file("tmux.conf");
  if (!writeFile(conf,
                 "set -g remain-on-exit on\n"
                 "set -g status off\n"
                 "set -g history-limit 2000\n"
                 "set -g escape-time 0\n"
                 "set -g exit-empty off\n"
                 "set -g destroy-unattached off\n"))
    return fail("write tmux.conf");

  // The pane runs `env -u ... K=V ... argv`, so its environment is exactly
  // the test's, whatever tmux's own defaults are.
  std::vector<std::string> cmd{"env"};
  // env reads its -u options before the K=V assignments, and takes the first word that is neither
  // as the command, so this order matters.
  for (const auto& name : o.unsetEnv) cmd.insert(cmd.end(), {"-u", name});
  bool haveTerm = false;
  for (const auto& [k, v] : o.env) haveTerm = haveTerm || k == "TERM";
  if (!haveTerm) cmd.push_back("TERM=xterm-256color");
  for (const auto& [k, v] : o.env) cmd.push_back(k + "=" + v);
  cmd.insert(cmd.end(), argv.begin(), argv.end());
  // A small shell waits for the command and writes its exit status to a file:
  // tmux 3.3a was seen to leave an exited command unreaped for many seconds
  // (pane dead, no status) while other tests ran.
  std::string statusFile = t.dir_.file("exit-status");
  // The word sh after the script becomes $0, so "$@" is exactly the command and its arguments,
  // with no second round of quoting. The status goes to a .tmp file first and is renamed into
  // place, so a reader sees either no exit-status file or a complete one. The final exit hands the
  // same status to tmux.
  cmd.insert(cmd.begin(), {"sh", "-c",
                           "\"$@\"; s=$?; echo $s > " + quoteWord(statusFile + ".tmp") + "; mv " +
                               quoteWord(statusFile + ".tmp") + " " + quoteWord(statusFile) + "; exit $s",
                           "sh"});

  // The server runs in the foreground (-D) as our own child, so it is stopped
  // by pid and goes away with the test program even when that is killed.
  auto server =
      Process::spawn({"tmux", "-S", t.socket_, "-f", conf, "-D"}, {.env = {.unset = {"TMUX"}},
                                                                   .stdoutPath = t.dir_.file("server.log"),
                                                                   .stderrPath = t.dir_.file("server.log")});
  if (!server) return std::unexpected(server.error());
  t.server_ = std::move(*server);
  // Up to 500 polls of 10 ms, about 5 s. The socket has to exist before a client can connect; a
  // server that dies early is reported with its log instead of being waited for.
  for (int i = 0; i < 500 && !fileExists(t.socket_); ++i) {
    if (!t.server_.running()) return fail("tmux server exited: " + readFile(t.dir_.file("server.log")));
    std::this_thread::sleep_for(10ms);
  }

  std::vector<std::string> args{"tmux",
                                "-S",
                                t.socket_,
                                "new-session",
                                "-d",
                                "-s",
                                kTarget,
                                "-x",
                                std::to_string(o.width),
                                "-y",
                                std::to_string(o.height)};
  if (!o.cwd.empty()) args.insert(args.end(), {"-c", o.cwd});
  // tmux hands a single command argument to a shell, so the words are quoted into one string that
  // the shell splits back into the same argv.
  args.push_back(shellJoin(cmd));
  RunResult r = run(args, {.env = {.unset = {"TMUX"}}, .timeout = 20s});
  if (r.status != 0) {
    t.killServer();
    return fail("tmux new-session: " + describe(r));
  }
  return t;
}

Tmux::Tmux(Tmux&& other) noexcept
    : dir_(std::move(other.dir_)),
      server_(std::move(other.server_)),
      socket_(std::move(other.socket_)),
      width_(other.width_),
      height_(other.height_) {
  other.socket_.clear();
}

Tmux& Tmux::operator=(Tmux&& other) noexcept {
  if (this != &other) {
    // Comes before the moves: shutting down the old server needs the old socket_ and server_, and
    // the socket lies in the directory that dir_'s assignment deletes.
    killServer();
    dir_ = std::move(other.dir_);
    server_ = std::move(other.server_);
    socket_ = std::move(other.socket_);
    width_ = other.width_;
    height_ = other.height_;
    other.socket_.clear();
  }
  return *this;
}

Tmux::~Tmux() { killServer(); }

void Tmux::killServer() {
  // kill-server asks the server to quit; the stop() below then deals with the process itself. A
  // moved-from object has no socket and skips the request.
  if (!socket_.empty()) run({"tmux", "-S", socket_, "kill-server"}, {.timeout = 10s});
  socket_.clear();
  server_.stop(SIGTERM, 3s);
}

RunResult Tmux::tmux(const std::vector<std::string>& args) const {
  std::vector<std::string> argv{"tmux", "-S", socket_};
  argv.insert(argv.end(), args.begin(), args.end());
  return run(argv, {.env = {.unset = {"TMUX"}}, .timeout = 10s});
}

Status Tmux::sendKeys(const std::vector<std::string>& keys) const {
  std::vector<std::string> args{"send-keys", "-t", kTarget};
  args.insert(args.end(), keys.begin(), keys.end());
  RunResult r = tmux(args);
  if (r.status != 0) return fail("tmux send-keys: " + describe(r));
  return {};
}

Status Tmux::sendLiteral(const std::string& bytes) const {
  RunResult r = tmux({"send-keys", "-t", kTarget, "-l", bytes});
  if (r.status != 0) return fail("tmux send-keys -l: " + describe(r));
  return {};
}

Status Tmux::wheelDown(int x, int y) const { return sendLiteral(fmt::format("\x1b[<65;{};{}M", x, y)); }
Status Tmux::wheelUp(int x, int y) const { return sendLiteral(fmt::format("\x1b[<64;{};{}M", x, y)); }

std::string Tmux::capture(bool withEscapes) const {
  std::vector<std::string> args{"capture-pane", "-p", "-t", kTarget};
  if (withEscapes) args.push_back("-e");
  return tmux(args).out;
}

Result<std::string> Tmux::waitFor(const std::function<bool(const std::string&)>& predicate,
                                  std::chrono::milliseconds timeout, bool withEscapes) const {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  std::string screen;
  while (true) {
    screen = capture(withEscapes);
    if (predicate(screen)) {
      // tmux applies a frame as its bytes arrive, so a capture can hold the
      // top of a new frame over the rest of the old one. A frame is written
      // in well under 20 ms: the capture then is of a whole one, unless the
      // next frame is being written just then too.
      std::this_thread::sleep_for(20ms);
      screen = capture(withEscapes);
      if (predicate(screen)) return screen;
    }
    // Tested after the capture, so the predicate is tried at least once even with a zero timeout.
    // A screen that fails the second look falls through to here and is polled again.
    if (std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(50ms);
  }
  return fail(fmt::format("screen did not match within {} ms; last screen:\n{}", timeout.count(), screen));
}

Result<std::string> Tmux::waitFor(const std::string& text, std::chrono::milliseconds timeout) const {
  auto r = waitFor([&](const std::string& s) { return s.find(text) != std::string::npos; }, timeout);
  if (!r) return std::unexpected(Error::wrap(fmt::format("waiting for \"{}\"", text), r.error()));
  return r;
}

Result<std::string> Tmux::waitForWithoutError(const std::string& text,
                                              std::chrono::milliseconds timeout) const {
  auto r = waitFor(
      [&](const std::string& s) {
        return s.find(text) != std::string::npos && s.find("ERROR:") == std::string::npos;
      },
      timeout);
  if (!r)
    return std::unexpected(Error::wrap(fmt::format("waiting for \"{}\" without an error", text), r.error()));
  return r;
}

Result<std::string> Tmux::waitForGone(const std::string& text, std::chrono::milliseconds timeout) const {
  auto r = waitFor([&](const std::string& s) { return s.find(text) == std::string::npos; }, timeout);
  if (!r) return std::unexpected(Error::wrap(fmt::format("waiting for \"{}\" to go", text), r.error()));
  return r;
}

Status Tmux::resize(int width, int height) const {
  RunResult r =
      tmux({"resize-window", "-t", kTarget, "-x", std::to_string(width), "-y", std::to_string(height)});
  if (r.status != 0) return fail("tmux resize-window: " + describe(r));
  return {};
}

std::optional<pid_t> Tmux::panePID() const {
  RunResult r = tmux({"display-message", "-p", "-t", kTarget, "#{pane_pid}"});
  pid_t shell = 0;
  try {
    shell = static_cast<pid_t>(std::stol(r.out));
  } catch (...) {
    return std::nullopt;
  }
  // The pane runs the status-writing shell; the command is its one child.
  std::string children = readFile(fmt::format("/proc/{0}/task/{0}/children", shell));
  // The children file lists pids separated by spaces and stol reads the first, so "4321 " gives
  // 4321. env replaces itself with the command, so the shell's child keeps that pid. With no child
  // left the file is empty, stol throws and the result is nullopt.
  try {
    return static_cast<pid_t>(std::stol(children));
  } catch (...) {
    return std::nullopt;
  }
}

std::optional<int> Tmux::exitStatusFromFile() const {
  std::string s = readFile(dir_.file("exit-status"));
  try {
    // A missing file reads as empty, which means no status has been written yet; "3\n" gives 3.
    return s.empty() ? std::nullopt : std::optional<int>(std::stoi(s));
  } catch (...) {
    return std::nullopt;
  }
}

std::string Tmux::paneFormat(const std::string& format) const {
  std::string out = tmux({"display-message", "-p", "-t", kTarget, format}).out;
  if (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

bool Tmux::exited() const { return exitStatusFromFile().has_value(); }

Result<int> Tmux::waitForExit(std::chrono::milliseconds timeout) const {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    if (auto st = exitStatusFromFile()) return *st;
    RunResult r = tmux(
        {"display-message", "-p", "-t", kTarget, "#{pane_dead}:#{pane_dead_status}:#{pane_dead_signal}"});
    std::string out = r.out.substr(0, r.out.find('\n'));
    if (out.rfind("1:", 0) == 0) {
      // The file may have appeared between the first look and tmux's answer, so it is preferred
      // once more over tmux's fields.
      if (auto st = exitStatusFromFile()) return *st;
      // With the leading 1: removed, "1:3:" leaves "3:" and returns 3, while "1::9" leaves ":9",
      // an empty status and signal 9, and returns 137. "1::" has neither and polls on.
      std::string rest = out.substr(2);
      auto colon = rest.find(':');
      std::string status = rest.substr(0, colon);
      std::string sig = colon == std::string::npos ? "" : rest.substr(colon + 1);
      try {
        if (!status.empty()) return std::stoi(status);
        if (!sig.empty()) return 128 + std::stoi(sig);
      } catch (...) {
        return fail("pane exited without a readable status: " + out);
      }
      // The pane is dead once its terminal closes; the status follows when
      // tmux has reaped the command, so keep polling.
    }
    if (std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(50ms);
  }
  // Say what is still there, for the failure message.
  std::string shell = paneFormat("#{pane_pid}");
  std::string state = paneFormat("pane_dead=#{pane_dead} status=#{pane_dead_status}");
  std::string procs;
  // The first round shows the shell, the second its child; the cut at the first space drops the
  // rest of the children list. A process that is gone leaves a blank entry, not an error.
  for (const std::string& pid : {shell, readFile(fmt::format("/proc/{0}/task/{0}/children", shell))}) {
    std::string stat = readFile(fmt::format("/proc/{}/stat", pid.substr(0, pid.find(' '))));
    procs += fmt::format("  {}\n", stat.substr(0, 60));
  }
  return fail(fmt::format("command still running after {} ms ({}; processes:\n{}); last screen:\n{}",
                          timeout.count(), state, procs, capture()));
}

}  // namespace brenvik::e2e
