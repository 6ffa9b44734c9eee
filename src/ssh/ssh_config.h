#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "ssh/auth.h"
#include "ssh/target.h"

namespace brenvik::ssh {

// One element of a jump list ("-J [user@]host[:port],..."), as typed.
struct JumpEntry {
  std::string user;  // empty: from the host's config, else the local user
  std::string host;  // without brackets
  std::optional<std::uint16_t> port;

  bool operator==(const JumpEntry&) const = default;
};

// Reads "-J" the way ssh does: a comma list of [user@]host[:port] (an IPv6
// literal in brackets when it has a port) or ssh://[user@]host[:port]
// entries; "none" is the empty list. Each entry is checked like a target.
Result<std::vector<JumpEntry>> parseJumpList(std::string_view text);

// What the command line asks for.
struct LinkRequest {
  Target target = {};                               // parsed; a port in it counts when -p is not given
  std::optional<std::uint16_t> port = {};           // -p
  std::vector<std::string> identityFiles = {};      // -i, in order
  std::optional<std::vector<JumpEntry>> jump = {};  // -J (an empty list: -J none)
  std::vector<std::string> configFiles = {};        // read in order, the first value winning; empty: none
  bool configRequired = false;                      // -F FILE: a file that cannot be read is an error
  std::string home = {};                            // ~, %d and the default key and known_hosts files
  std::string localUser = {};                       // when neither the command line nor a config names one
};

// The config files ssh reads: `-F FILE` alone, none for `-F none`, else
// HOME/.ssh/config then /etc/ssh/ssh_config.
std::vector<std::string> configFilesFor(const std::optional<std::string>& configOption,
                                        std::string_view home);

// One SSH connection of the link, everything resolved.
struct Hop {
  std::string name;  // the host as the command line or the config named it
  std::string host;  // to dial (HostName), without brackets
  std::string user;
  std::uint16_t port = 22;
  IdentityOptions identity;
  std::vector<std::string> knownHostsFiles;  // searched together
  std::string ciphers = {};                  // the config's Ciphers, as written ("" none: cipherList)

  bool operator==(const Hop&) const = default;
};

// Longest chain of hops a link may have (jump hosts and the target).
inline constexpr size_t kMaxHops = 8;

// How to reach the target: hops dialled in order, each over a channel of
// the one before it; the last one is the target.
struct ResolvedLink {
  std::vector<Hop> hops;
  std::string proxyCommand;  // the first hop's ProxyCommand ("" for a direct dial), unexpanded

  const Hop& target() const { return hops.back(); }
  bool operator==(const ResolvedLink&) const = default;
};

// Resolves the request through the config files as ssh would: the command
// line wins over the files (-p or the target's port over Port, the target's
// user over User, -i before IdentityFile, -J over ProxyJump and
// ProxyCommand); in the files the first value wins. A jump host gets its
// own entry (the -J entry's user and port winning); the first jump host's
// own ProxyJump or ProxyCommand is followed too, as ssh's own jump process
// would. UserKnownHostsFile replaces the user's two known_hosts files; the
// system's two are always read; Ciphers is the hop's own. libssh's parser does the matching of
// HostName, User, Port, ProxyJump and ProxyCommand; the rest is read by
// scanConfigExtras.
Result<ResolvedLink> resolveLink(const LinkRequest& request);

}  // namespace brenvik::ssh
