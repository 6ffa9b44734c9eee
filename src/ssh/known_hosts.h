#pragma once

#include <libssh/libssh.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "ssh/known_hosts_line.h"

namespace brenvik::ssh {

// A known_hosts file as read at connection time; no text when it does not
// exist (or cannot be read: OpenSSH skips those files too).
struct KnownHostsFile {
  std::string path;
  std::optional<std::string> text;
};

// OpenSSH's default files, searched in this order: HOME/.ssh/known_hosts,
// HOME/.ssh/known_hosts2, /etc/ssh/ssh_known_hosts, /etc/ssh/ssh_known_hosts2.
std::vector<std::string> defaultKnownHostsPaths(std::string_view home);
std::vector<KnownHostsFile> readKnownHostsFiles(const std::vector<std::string>& paths);

// What the files say about the key a server presented for an entry name.
enum class HostKeyVerdict {
  kKnown,              // a line for the entry lists this key
  kUnknown,            // no line for the entry
  kChanged,            // lines for the entry list other keys of this type
  kOtherTypes,         // lines for the entry list only keys of other types
  kCertAuthorityOnly,  // only @cert-authority lines name the entry
  kRevoked,            // an @revoked line for the entry names this key (whatever else matches)
};

struct HostKeyLookup {
  HostKeyVerdict verdict = HostKeyVerdict::kUnknown;
  std::string path;  // the file of the line that decided (empty for kUnknown)
};

// OpenSSH's rules over all files together; key blobs are read and compared
// by libssh, lines whose key it cannot read are skipped.
HostKeyLookup lookUpHostKey(const std::vector<KnownHostsFile>& files, std::string_view entryName,
                            ssh_key serverKey);

// lookUpHostKey for the host's entry name, and, as ssh does for a port
// other than 22 when the "[host]:port" entry finds no key of the server's
// type, for the bare host name: a key listed there is accepted.
HostKeyLookup lookUpHostKeyFor(const std::vector<KnownHostsFile>& files, std::string_view host, int port,
                               ssh_key serverKey);

// The host key algorithms to ask the server for: those of the key types the
// files list for the entry first (as OpenSSH orders them), then the rest.
std::string hostKeyAlgorithms(const std::vector<KnownHostsFile>& files, std::string_view entryName);

// Accepts the server only when a known_hosts file lists exactly the key it
// presented for the host and no @revoked line names that key. Every refusal
// says what is wrong, for which entry, in which file, and what to do.
Status checkHostKey(ssh_session session, std::string_view dialHost, int port,
                    const std::vector<KnownHostsFile>& files);

}  // namespace brenvik::ssh
