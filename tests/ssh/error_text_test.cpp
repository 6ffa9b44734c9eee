#include "ssh/error_text.h"

#include <gtest/gtest.h>

#include <string>

namespace brenvik::ssh {
namespace {

// libssh 0.10.6's own lines, as ssh_get_error returned them against OpenSSH
// 9.2 (the kex line is one such line: the host's offer, then brenvik's).
constexpr std::string_view kKexLine =
    "kex error : no match for method kex algos: server "
    "[sntrup761x25519-sha512@openssh.com,kex-strict-s-v00@openssh.com], client "
    "[curve25519-sha256,curve25519-sha256@libssh.org,ecdh-sha2-nistp256,ecdh-sha2-nistp384,ecdh-sha2-"
    "nistp521,diffie-hellman-group18-sha512,diffie-hellman-group16-sha512,diffie-hellman-group-exchange-"
    "sha256,diffie-hellman-group14-sha256]";

TEST(PlainSSHError, SaysWhatFailedAndWhatToDo) {
  struct Case {
    std::string_view raw;
    std::string plain;
  } cases[] = {
      {"Failed to resolve hostname nosuch.invalid (Name or service not known)",
       "cannot resolve host name \"nosuch.invalid\" (name or service not known); check the name or "
       "~/.ssh/config"},
      {"Failed to resolve hostname web1 (Temporary failure in name resolution)",
       "cannot resolve host name \"web1\" (temporary failure in name resolution); check the name or "
       "~/.ssh/config"},
      // A name with a parenthesis of its own keeps it; the cause is the last one.
      {"Failed to resolve hostname a(b) (Name or service not known)",
       "cannot resolve host name \"a(b)\" (name or service not known); check the name or ~/.ssh/config"},
      {"Connection refused",
       "connection refused: nothing listens on that port; check the port (-p) and that sshd runs on the "
       "host"},
      {"Socket error: Connection refused",
       "connection refused: nothing listens on that port; check the port (-p) and that sshd runs on the "
       "host"},
      {"Timeout connecting to 192.0.2.1",
       "no answer from the host in time; check the address, the port and any firewall in between"},
      {"Connection timed out",
       "no answer from the host in time; check the address, the port and any firewall in between"},
      {"No route to host", "no route to the host; check the address and the network"},
      {"Socket error: Network is unreachable",
       "the network of that address is unreachable; check the address and the network"},
      {"Socket error: Connection reset by peer", "the host reset the connection"},
      {"Socket error: disconnected", "the host closed the connection"},
      {"Connection correctly closed but no disconnect message", "the host closed the connection"},
      {kKexLine,
       "brenvik and the host share no key exchange method (the host offers "
       "sntrup761x25519-sha512@openssh.com); see KexAlgorithms in its sshd_config"},
      {"kex error : no match for method server host key algo: server [ssh-dss], client "
       "[ssh-ed25519,rsa-sha2-512]",
       "brenvik and the host share no host key type (the host offers ssh-dss); see HostKeyAlgorithms in its "
       "sshd_config"},
      // A long offer is cut to its first names.
      {"kex error : no match for method encryption client->server: server "
       "[3des-cbc,blowfish-cbc,cast128-cbc,arcfour,ext-info-s], client [aes256-gcm@openssh.com]",
       "brenvik and the host share no cipher (the host offers 3des-cbc, blowfish-cbc, cast128-cbc and 1 "
       "more); see Ciphers in its sshd_config"},
      {"kex error : no match for method mac algo server->client: server [hmac-md5], client [hmac-sha2-256]",
       "brenvik and the host share no message authentication code (MAC) (the host offers hmac-md5); see MACs "
       "in its sshd_config"},
      // A method this table does not know keeps libssh's name.
      {"kex error : no match for method languages client->server: server [x], client []",
       "brenvik and the host share no languages client->server (the host offers x)"},
      {"Received SSH_MSG_DISCONNECT: 2:Too many authentication failures",
       "the host closed the connection after too many failed logins (its MaxAuthTries): offer fewer keys, "
       "e.g. name the one to use with -i"},
      {"Received SSH_MSG_DISCONNECT 2:Too many authentication failures",
       "the host closed the connection after too many failed logins (its MaxAuthTries): offer fewer keys, "
       "e.g. name the one to use with -i"},
      {"Received SSH_MSG_DISCONNECT: 11:Bye Bye", "the host closed the connection: Bye Bye"},
      {"Received SSH_MSG_DISCONNECT: 2:", "the host closed the connection"},
      {"No version of SSH protocol usable (banner: SSH-1.0-x)",
       "the host does not speak SSH 2 (it greeted with \"SSH-1.0-x\"); check the port (-p)"},
      {"", "the connection failed and libssh gave no reason"},
      // What the table does not know stays as libssh said it.
      {"Socket error: Too many open files", "Socket error: Too many open files"},
      {"kex error : no match for method", "kex error : no match for method"},
      {"Failed to connect: Permission denied", "Failed to connect: Permission denied"},
  };
  for (const Case& c : cases) EXPECT_EQ(plainSSHError(c.raw), c.plain) << c.raw;
}

TEST(PlainSSHError, ANegotiationFailureIsOneShortLine) {
  const std::string plain = plainSSHError(kKexLine);
  EXPECT_LT(plain.size(), 160u) << plain;
  EXPECT_EQ(plain.find('\n'), std::string::npos);
  // brenvik's own side and the pseudo-algorithms of the host's are left out.
  for (const char* left : {"curve25519-sha256", "kex-strict", "client"})
    EXPECT_EQ(plain.find(left), std::string::npos) << left << ": " << plain;
}

TEST(PlainSSHError, OutsideTextIsQuotedNotInterpreted) {
  // A host name or a banner with controls comes back escaped inside quotes.
  EXPECT_EQ(plainSSHError("Failed to resolve hostname a\x1b[2Jb (Name or service not known)"),
            "cannot resolve host name \"a\\x1b[2Jb\" (name or service not known); check the name or "
            "~/.ssh/config");
  EXPECT_EQ(plainSSHError("No version of SSH protocol usable (banner: SSH-1.0-\x07x)"),
            "the host does not speak SSH 2 (it greeted with \"SSH-1.0-\\ax\"); check the port (-p)");
}

}  // namespace
}  // namespace brenvik::ssh
