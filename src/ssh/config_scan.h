#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brenvik::ssh {

// The keywords of an ssh config that libssh 0.10's parser reads but keeps
// only in part (IdentityFile: one file can be read back; UserKnownHostsFile:
// its first file only), not at all (IdentitiesOnly), or where it cannot be
// read back (Ciphers, which it also refuses with a +, - or ^), read from the same
// files with the same blocks: lines before any Host or Match, Host blocks
// whose patterns match the host as typed (comma or space lists, `*`, `?`,
// `!` negation, no case), `Match all` and `Match host PATTERNS` (against the
// HostName), Include with libssh's rules (globs; `~` and relative paths from
// the home in the password database, as libssh reads them, not $HOME).
// Other Match criteria leave their block out, as libssh does. The first value of IdentitiesOnly, of
// UserKnownHostsFile and of Ciphers wins; every IdentityFile counts, in order, without repeats. Values
// are returned as written (no ~ or % expansion).
struct ConfigExtras {
  std::vector<std::string> identityFiles;
  std::optional<bool> identitiesOnly;
  std::optional<std::vector<std::string>> userKnownHostsFiles;
  std::optional<std::string> ciphers;
};

struct ConfigScanInput {
  std::vector<std::string> files;  // in order; missing files are skipped
  std::string host;                // as typed (Host patterns)
  std::string hostName;            // after HostName (Match host)
};

ConfigExtras scanConfigExtras(const ConfigScanInput& input);

// OpenSSH's pattern list match: true when a pattern matches and no negated
// one does. Case-insensitive; `*` and `?` wildcards.
bool matchHostPatterns(std::string_view host, const std::vector<std::string>& patterns);

// The comma-separated parts of each word in turn, empty parts left out.
std::vector<std::string> splitCommas(const std::vector<std::string>& words);

// The words of a config line's arguments: blanks split, double quotes group.
std::vector<std::string> configWords(std::string_view text);

}  // namespace brenvik::ssh
