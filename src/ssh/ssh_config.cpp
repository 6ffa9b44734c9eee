/*
 * Turns a requested target into the ordered list of hosts to connect through, jump hosts first and
 * the target last, with user, port, keys, known-hosts files and ciphers settled for each.
 * resolveLink runs one Resolver per request. For each host the config files are read twice:
 * libssh's parser supplies HostName, User, Port and the proxy command, and scanConfigExtras
 * supplies the rest. A proxy command that libssh made from a ProxyJump is turned back into jump
 * entries, which are resolved the same way before the host that named them. The first error ends
 * the whole resolution.
 */
#include "ssh/ssh_config.h"

#include <libssh/callbacks.h>
#include <libssh/libssh.h>
#include <unistd.h>

#include <algorithm>
#include <regex>

#include "core/quote_text.h"
#include "ssh/config_scan.h"
#include "ssh/ssh_handles.h"

namespace brenvik::ssh {

namespace {

// What libssh's parser says about one host.
struct LibsshView {
  std::string hostName;
  // Unset when the config names no user, so that the caller can fall back to the local one.
  std::optional<std::string> user;
  std::uint16_t port = 22;
  std::string proxyCommand;  // "" or "none": no proxy
};

void dropLog(int, const char*, const char*, void*) {}

// Uses a fresh session for each host, never connected, so settings matched for one host cannot
// leak into the next.
Result<LibsshView> readWithLibssh(const std::string& host, const std::vector<std::string>& files,
                                  bool filesRequired) {
  // The parser reports unknown and unsupported keywords through libssh's
  // log; none of that may reach the terminal.
  ssh_set_log_callback(&dropLog);
  SSHSessionPtr session(ssh_new());
  if (!session) return fail("cannot create an SSH session");
  ssh_session s = session.get();
  // Must come before the parsing: Host blocks are matched against this name.
  if (ssh_options_set(s, SSH_OPTIONS_HOST, host.c_str()) != SSH_OK) {
    return fail("invalid host name " + quoteText(host));
  }
  for (const std::string& file : files) {
    if (::access(file.c_str(), R_OK) != 0) {
      // Without filesRequired a missing or unreadable file counts as an empty one.
      if (filesRequired) return std::unexpected(errnoError("cannot read the config file " + file));
      continue;
    }
    if (ssh_options_parse_config(s, file.c_str()) != SSH_OK) {
      return fail("cannot read " + file + ": " + ssh_get_error(s));
    }
  }
  LibsshView view;
  // libssh hands out an allocated string, so it is copied and then released with libssh's own
  // function; an unset option gives nullopt.
  auto get = [s](ssh_options_e option) -> std::optional<std::string> {
    char* value = nullptr;
    if (ssh_options_get(s, option, &value) != SSH_OK || value == nullptr) return std::nullopt;
    std::string out(value);
    ssh_string_free_char(value);
    return out;
  };
  // After parsing, this option holds the HostName from the config, or still the name set above.
  view.hostName = get(SSH_OPTIONS_HOST).value_or(host);
  view.user = get(SSH_OPTIONS_USER);
  view.proxyCommand = get(SSH_OPTIONS_PROXYCOMMAND).value_or("");
  unsigned port = 22;
  // Checked before narrowing: 65536 would otherwise become port 0.
  if (ssh_options_get_port(s, &port) == SSH_OK && port >= 1 && port <= 65535) {
    view.port = static_cast<std::uint16_t>(port);
  }
  return view;
}

// libssh 0.10 turns "ProxyJump first,rest" into this one command line, with
// the first entry as the host and the rest after -J; read back in that
// order it is the chain as written. (Run as it is, ssh would dial the -J
// hosts first: libssh's own command reverses a chain of three or more.)
std::optional<std::vector<JumpEntry>> jumpChainOf(const std::string& proxyCommand) {
  // Groups: 1 user, 2 port, 3 the later jumps, 4 the first jump. "ssh -l ann -p 2222 -J b,c -W
  // '[%h]:%p' a" gives a (ann, 2222), b, c.
  static const std::regex form(R"(^ssh(?: -l (\S+))?(?: -p (\S+))?(?: -J (\S+))? -W '\[%h\]:%p' (\S+)$)");
  std::smatch m;
  if (!std::regex_match(proxyCommand, m, form)) return std::nullopt;
  JumpEntry first{m[1].str(), m[4].str(), std::nullopt};
  if (m[2].matched) {
    Result<std::uint16_t> port = parsePort(m[2].str());
    // A port or list that does not parse is no error here: the caller then keeps the text as an
    // ordinary ProxyCommand.
    if (!port) return std::nullopt;
    first.port = *port;
  }
  std::vector<JumpEntry> chain{first};
  if (m[3].matched) {
    Result<std::vector<JumpEntry>> rest = parseJumpList(m[3].str());
    if (!rest) return std::nullopt;
    chain.insert(chain.end(), rest->begin(), rest->end());
  }
  return chain;
}

bool isNone(std::string_view word) { return word.empty() || word == "none"; }

// Good for one resolve() call, which moves link_ out; the request is held by reference and must
// outlive it.
class Resolver {
 public:
  explicit Resolver(const LinkRequest& request) : request_(request) {}

  Result<ResolvedLink> resolve() {
    const std::string name = dialHost(request_.target.host);
    Result<LibsshView> view = readWithLibssh(name, request_.configFiles, request_.configRequired);
    if (!view) return std::unexpected(view.error());
    const std::string user =
        request_.target.userTyped ? request_.target.user : view->user.value_or(request_.localUser);
    // The request's separate port wins over the one in the target, and that over the config's,
    // which is 22 when none is set.
    const std::uint16_t port = request_.port.value_or(request_.target.port.value_or(view->port));

    // A jump list in the request replaces the config's proxy altogether, even when it is empty.
    if (request_.jump) {
      if (Status st = addJumps(*request_.jump); !st) return std::unexpected(st.error());
    } else if (Status st = followProxy(view->proxyCommand); !st) {
      return std::unexpected(st.error());
    }
    // Pushed after its jumps, so the target ends up last; only it gets the key files from the
    // request.
    if (Status st = push(makeHop(name, *view, user, port, request_.identityFiles)); !st) {
      return std::unexpected(st.error());
    }
    return std::move(link_);
  }

 private:
  // A ProxyJump becomes hops before the one being resolved; any other
  // ProxyCommand is how the first hop is reached.
  Status followProxy(const std::string& proxyCommand) {
    if (isNone(proxyCommand)) return {};
    if (std::optional<std::vector<JumpEntry>> chain = jumpChainOf(proxyCommand)) return addJumps(*chain);
    // No hop has been pushed yet whenever this runs, so the command belongs to whichever host
    // comes first.
    link_.proxyCommand = proxyCommand;
    return {};
  }

  // Only the first entry's own proxy is followed, as later entries are reached through the one
  // before. With jumps "a,b" and a ProxyJump c in a's config, the hops become c, a, b.
  Status addJumps(const std::vector<JumpEntry>& entries) {
    for (size_t i = 0; i < entries.size(); ++i) {
      const JumpEntry& entry = entries[i];
      Result<LibsshView> view = readWithLibssh(entry.host, request_.configFiles, request_.configRequired);
      if (!view) return std::unexpected(view.error());
      if (i == 0) {
        // A host whose ProxyJump names itself would recurse here without ever reaching push(), so
        // the size check there cannot stop it; this counter does.
        if (++depth_ > kMaxHops) return tooLong();
        if (Status st = followProxy(view->proxyCommand); !st) return st;
      }
      const std::string user = !entry.user.empty() ? entry.user : view->user.value_or(request_.localUser);
      if (Status st = push(makeHop(entry.host, *view, user, entry.port.value_or(view->port), {})); !st) {
        return st;
      }
    }
    return {};
  }

  Status push(Hop hop) {
    if (link_.hops.size() >= kMaxHops) return tooLong();
    link_.hops.push_back(std::move(hop));
    return {};
  }

  std::unexpected<Error> tooLong() const {
    return fail("more than " + std::to_string(kMaxHops) +
                " hosts on the way to the target: does a ProxyJump lead back to its own host?");
  }

  Hop makeHop(const std::string& name, const LibsshView& view, const std::string& user, std::uint16_t port,
              const std::vector<std::string>& commandLineKeys) const {
    Hop hop;
    hop.name = name;
    hop.host = view.hostName;
    hop.user = user;
    hop.port = port;
    // Name, host, user and port are filled in by now because expand() reads them from the hop.
    const ConfigExtras extras =
        scanConfigExtras({.files = request_.configFiles, .host = name, .hostName = view.hostName});
    hop.identity.files = commandLineKeys;
    for (const std::string& file : extras.identityFiles) {
      if (isNone(file)) continue;
      std::string path = expand(file, hop);
      // Compared after expansion, so "~/k" and "%d/k" count as one file; the order, command-line
      // keys first, is kept.
      if (std::ranges::find(hop.identity.files, path) == hop.identity.files.end()) {
        hop.identity.files.push_back(std::move(path));
      }
    }
    hop.identity.identitiesOnly = extras.identitiesOnly.value_or(false);
    // A configured list replaces the per-user defaults even if it holds just "none"; the
    // system-wide files below are added either way.
    if (extras.userKnownHostsFiles) {
      for (const std::string& file : *extras.userKnownHostsFiles) {
        if (!isNone(file)) hop.knownHostsFiles.push_back(expand(file, hop));
      }
    } else {
      hop.knownHostsFiles = {request_.home + "/.ssh/known_hosts", request_.home + "/.ssh/known_hosts2"};
    }
    hop.knownHostsFiles.push_back("/etc/ssh/ssh_known_hosts");
    hop.knownHostsFiles.push_back("/etc/ssh/ssh_known_hosts2");
    hop.ciphers = extras.ciphers.value_or("");
    return hop;
  }

  // ssh's expansions in file names: a leading ~, %d (home), %u (local
  // user), %r (remote user), %h (HostName), %n (the name typed), %p, %%.
  std::string expand(std::string_view text, const Hop& hop) const {
    std::string out;
    // "~bob/key" is left as written; only the tilde is cut, so the slash after it joins the home
    // directory to the rest.
    if (text == "~" || text.starts_with("~/")) {
      out = request_.home;
      text.remove_prefix(1);
    }
    for (size_t i = 0; i < text.size(); ++i) {
      // A lone % at the very end stays as it is.
      if (text[i] != '%' || i + 1 == text.size()) {
        out += text[i];
        continue;
      }
      switch (text[++i]) {
        case 'd':
          out += request_.home;
          break;
        case 'u':
          out += request_.localUser;
          break;
        case 'r':
          out += hop.user;
          break;
        case 'h':
          out += hop.host;
          break;
        case 'n':
          out += hop.name;
          break;
        case 'p':
          out += std::to_string(hop.port);
          break;
        case '%':
          out += '%';
          break;
        // An unknown sequence is kept whole: "%x" stays "%x".
        default:
          out += '%';
          out += text[i];
      }
    }
    return out;
  }

  const LinkRequest& request_;
  ResolvedLink link_;
  size_t depth_ = 0;
};

}  // namespace

// One bad entry fails the whole list. "none" gives an empty list, while an empty piece, as in
// "a,,b", is not skipped but checked like the others.
Result<std::vector<JumpEntry>> parseJumpList(std::string_view text) {
  std::vector<JumpEntry> out;
  if (text == "none") return out;
  size_t start = 0;
  for (;;) {
    const size_t comma = text.find(',', start);
    const std::string_view entry =
        text.substr(start, comma == std::string_view::npos ? comma : comma - start);
    // Written as a target with its port in brackets, the entry gets every
    // check a target gets ("host:port" is a jump's own form).
    std::string asTarget(entry);
    if (!entry.starts_with("ssh://")) {
      const size_t at = entry.rfind('@');
      const std::string_view user = at == std::string_view::npos ? "" : entry.substr(0, at + 1);
      const std::string_view hostPort = at == std::string_view::npos ? entry : entry.substr(at + 1);
      const size_t colon = hostPort.rfind(':');
      // More than one colon means a bare IPv6 address, which is passed on unchanged. "ann@db:2222"
      // has one and becomes "ann@[db]:2222".
      if (!hostPort.starts_with('[') && colon != std::string_view::npos && hostPort.find(':') == colon) {
        asTarget = std::string(user) + "[" + std::string(hostPort.substr(0, colon)) + "]" +
                   std::string(hostPort.substr(colon));
      }
    }
    // "user" only fills the default-user argument; it is dropped below when none was typed, so the
    // config can still supply one.
    Result<Target> t = parseTarget(asTarget, "user");
    if (!t) {
      const std::string message = t.error().what();
      // The parser's message quotes the bracketed form; that prefix is cut so the error shows the
      // entry as typed.
      const std::string prefix = "invalid target " + quoteText(asTarget) + ": ";
      return fail("invalid jump host " + quoteText(entry) + ": " +
                  (message.starts_with(prefix) ? message.substr(prefix.size()) : message));
    }
    out.push_back(JumpEntry{t->userTyped ? t->user : "", dialHost(t->host), t->port});
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return out;
}

// A file named by the option replaces both defaults. Otherwise the user's file comes first, since
// in ssh's config the first value found wins.
std::vector<std::string> configFilesFor(const std::optional<std::string>& configOption,
                                        std::string_view home) {
  if (configOption) {
    if (*configOption == "none") return {};
    return {*configOption};
  }
  return {std::string(home) + "/.ssh/config", "/etc/ssh/ssh_config"};
}

Result<ResolvedLink> resolveLink(const LinkRequest& request) { return Resolver(request).resolve(); }

}  // namespace brenvik::ssh
