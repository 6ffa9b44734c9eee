#include "ssh/known_hosts.h"

#include <gtest/gtest.h>

#include "keys/ssh_key.h"

namespace brenvik::ssh {
namespace {

// Real public keys (ssh-keygen), so libssh parses and compares them.
constexpr std::string_view kKeyA = "AAAAC3NzaC1lZDI1NTE5AAAAIOoujyyPjpEBhcPoZoVKLRmBkdvoTNACr9824jN2gQYa";
constexpr std::string_view kKeyB = "AAAAC3NzaC1lZDI1NTE5AAAAIJ3sR2HPgkJqyNGhXbDt91v5Xd5UPqlBL4W4fB2g/Zfq";
constexpr std::string_view kECDSA =
    "AAAAE2VjZHNhLXNoYTItbmlzdHAyNTYAAAAIbmlzdHAyNTYAAABBBA0jDjx9bmX3/"
    "21oKMpn5B9gLIZV9a7tdtoizksUhHv8BgDtXIXOb61Rnq3"
    "UYclOcaEBW3UBky7/d/QCQ9hR6Aw=";
// HMAC-SHA1 under the salt "0123456789abcdefghij" (python's hmac module).
constexpr std::string_view kHashedWeb01 = "|1|MDEyMzQ1Njc4OWFiY2RlZmdoaWo=|DzOL37F1/+YBqkCANcZEAK+EKy8=";
constexpr std::string_view kHashedLocal2222 = "|1|MDEyMzQ1Njc4OWFiY2RlZmdoaWo=|kjl9J932vxVxCmU2IfKMefPFSKM=";

TEST(KnownHostsEntryName, CanonicalAddressesLowerCaseAndPortForm) {
  struct Case {
    const char* host;
    int port;
    const char* entry;
  } cases[] = {
      {"Web01", 22, "web01"},
      {"web01", 2222, "[web01]:2222"},
      {"::1", 2222, "[::1]:2222"},
      {"[::1]", 22, "::1"},
      {"0:0:0:0:0:0:0:1", 2222, "[::1]:2222"},
      {"[0:0:0:0:0:0:0:1]", 2222, "[::1]:2222"},
      {"2001:DB8:0:0:0:0:0:1", 22, "2001:db8::1"},
      {"::ffff:127.0.0.1", 22, "::ffff:127.0.0.1"},
      {"127.1", 2222, "[127.0.0.1]:2222"},
      {"127.000.000.001", 22, "127.0.0.1"},
      {"[web01]", 22, "[web01]"},  // not an address: kept as typed
  };
  for (const Case& c : cases) EXPECT_EQ(knownHostsEntryName(c.host, c.port), c.entry) << c.host;
}

TEST(KnownHostsLine, SplitsFieldsAndSkipsWhatOpenSSHSkips) {
  using M = KnownHostsMarker;
  struct Case {
    const char* line;
    std::optional<M> marker;  // nullopt: the line is skipped
    const char* hosts;
    const char* type;
    const char* key;
  } cases[] = {
      {"web01 ssh-ed25519 AAAA", M::kNone, "web01", "ssh-ed25519", "AAAA"},
      {"web01 ssh-ed25519 AAAA a comment", M::kNone, "web01", "ssh-ed25519", "AAAA"},
      {"  web01\tssh-ed25519  AAAA\r", M::kNone, "web01", "ssh-ed25519", "AAAA"},
      {"web01 ssh-ed25519 AAAA\r\n", M::kNone, "web01", "ssh-ed25519", "AAAA"},
      {"@revoked a,b ssh-rsa BBBB", M::kRevoked, "a,b", "ssh-rsa", "BBBB"},
      {"@cert-authority *.example ssh-ed25519 CCCC", M::kCertAuthority, "*.example", "ssh-ed25519", "CCCC"},
      {"@REVOKED web01 ssh-ed25519 AAAA", std::nullopt, "", "", ""},
      {"@Cert-Authority web01 ssh-ed25519 AAAA", std::nullopt, "", "", ""},
      {"@other web01 ssh-ed25519 AAAA", std::nullopt, "", "", ""},
      {"# web01 ssh-ed25519 AAAA", std::nullopt, "", "", ""},
      {"   #web01 ssh-ed25519 AAAA", std::nullopt, "", "", ""},
      {"", std::nullopt, "", "", ""},
      {" \t\r", std::nullopt, "", "", ""},
      {"web01 ssh-ed25519", std::nullopt, "", "", ""},
      {"@revoked web01 ssh-ed25519", std::nullopt, "", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const auto line = parseKnownHostsLine(c.line);
    ASSERT_EQ(line.has_value(), c.marker.has_value());
    if (!line) continue;
    EXPECT_EQ(line->marker, *c.marker);
    EXPECT_EQ(line->hosts, c.hosts);
    EXPECT_EQ(line->keyType, c.type);
    EXPECT_EQ(line->keyBase64, c.key);
  }
}

TEST(HostsField, PatternListsNegationWildcardsAndHashes) {
  struct Case {
    std::string hosts;
    const char* entry;
    bool matches;
  } cases[] = {
      {"web01.example.com", "web01.example.com", true},
      {"a,web01.example.com,b", "web01.example.com", true},
      {"WEB01.Example.COM", "web01.example.com", true},
      {"web01.example.com", "web01.example.co", false},
      {"*.example.com", "web01.example.com", true},
      {"*.example.com", "example.com", false},
      {"web0?.example.com", "web01.example.com", true},
      {"web0?.example.com", "web011.example.com", false},
      {"*", "anything", true},
      {"*", "*x", true},  // a star in the name is no star of the pattern
      {"a*", "a*b", true},
      {"?", "*", true},
      {"*.example.com,!web01.example.com", "web01.example.com", false},
      {"!web01.example.com,*.example.com", "web01.example.com", false},
      {"*.example.com,!web01.example.com", "web02.example.com", true},
      {"!web02.example.com", "web01.example.com", false},  // only negations: no match
      {"[*.example]:2222,![db.example]:2222", "[db.example]:2222", false},
      {"[*.example]:2222,![db.example]:2222", "[web.example]:2222", true},
      {"[127.0.0.1]:2222", "[127.0.0.1]:2222", true},
      {"[127.0.0.1]:2222", "127.0.0.1", false},
      {"127.0.0.1", "[127.0.0.1]:2222", false},
      {"[127.0.0.1]:*", "[127.0.0.1]:2222", true},
      {"a,,b", "", true},
      {std::string(kHashedWeb01), "web01.example.com", true},
      {std::string(kHashedWeb01), "web02.example.com", false},
      {std::string(kHashedLocal2222), "[127.0.0.1]:2222", true},
      {std::string(kHashedWeb01) + ",other", "web01.example.com", false},        // a hash is the whole field
      {"|1|c2hvcnQ=|DzOL37F1/+YBqkCANcZEAK+EKy8=", "web01.example.com", false},  // salt not 20 bytes
      {"|1|not base64!|x", "web01.example.com", false},
      {"|1|", "web01.example.com", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(hostsFieldMatches(c.hosts, c.entry), c.matches) << c.hosts << " / " << c.entry;
  EXPECT_EQ(hashedHostsField("web01.example.com", "0123456789abcdefghij"), kHashedWeb01);
}

keys::SSHKey importKey(std::string_view base64, enum ssh_keytypes_e type) {
  ssh_key key = nullptr;
  EXPECT_EQ(ssh_pki_import_pubkey_base64(std::string(base64).c_str(), type, &key), SSH_OK);
  return keys::SSHKey(key);
}

std::string line(std::string_view hosts, std::string_view key, std::string_view type = "ssh-ed25519") {
  return std::string(hosts) + " " + std::string(type) + " " + std::string(key) + "\n";
}

TEST(HostKeyLookup, OpenSSHVerdictsOverAllFiles) {
  using V = HostKeyVerdict;
  const std::string ecdsa = line("web01", kECDSA, "ecdsa-sha2-nistp256");
  struct Case {
    const char* name;
    std::vector<std::optional<std::string>> files;  // texts of f0, f1, ...; nullopt: missing
    V verdict;
    const char* path;  // the deciding file
  } cases[] = {
      {"listed", {line("web01", kKeyA)}, V::kKnown, "f0"},
      {"listed among other keys", {line("web01", kKeyB) + line("web01", kKeyA)}, V::kKnown, "f0"},
      {"CRLF file",
       {"# hosts\r\n\r\n" + line("web02", kKeyB) + "web01 ssh-ed25519 " + std::string(kKeyA) + "\r\n"},
       V::kKnown,
       "f0"},
      {"in the second file", {std::nullopt, line("web01", kKeyA)}, V::kKnown, "f1"},
      {"changed in one, listed in another", {line("web01", kKeyB), line("web01", kKeyA)}, V::kKnown, "f1"},
      {"unknown", {line("web02", kKeyA)}, V::kUnknown, ""},
      {"no files", {std::nullopt, std::nullopt}, V::kUnknown, ""},
      {"negated", {line("*,!web01", kKeyA)}, V::kUnknown, ""},
      {"changed", {line("web02", kKeyA), line("web01", kKeyB)}, V::kChanged, "f1"},
      {"other types", {ecdsa}, V::kOtherTypes, "f0"},
      {"changed beats other types", {ecdsa + line("web01", kKeyB)}, V::kChanged, "f0"},
      {"revoked", {"@revoked web01 ssh-ed25519 " + std::string(kKeyA) + "\n"}, V::kRevoked, "f0"},
      {"revoked beats listed",
       {line("web01", kKeyA), "@revoked " + hashedHostsField("web01", "salt-of-20-bytes-abc") +
                                  " ssh-ed25519 " + std::string(kKeyA)},
       V::kRevoked,
       "f1"},
      {"revoked for another host",
       {line("web01", kKeyA) + "@revoked web02 ssh-ed25519 " + std::string(kKeyA)},
       V::kKnown,
       "f0"},
      {"another key revoked",
       {line("web01", kKeyA) + "@revoked web01 ssh-ed25519 " + std::string(kKeyB)},
       V::kKnown,
       "f0"},
      {"upper-case marker is no marker",
       {"@REVOKED web01 ssh-ed25519 " + std::string(kKeyA)},
       V::kUnknown,
       ""},
      {"cert authority only",
       {"@cert-authority *.example,web01 ssh-ed25519 " + std::string(kKeyB)},
       V::kCertAuthorityOnly,
       "f0"},
      {"cert authority of the key itself",
       {"@cert-authority web01 ssh-ed25519 " + std::string(kKeyA)},
       V::kCertAuthorityOnly,
       "f0"},
      {"type field that the blob contradicts", {line("web01", kKeyA, "ssh-rsa")}, V::kUnknown, ""},
      {"unknown type", {line("web01", kKeyA, "ssh-foo")}, V::kUnknown, ""},
      {"damaged blob", {line("web01", "AAAAC3NzaC1lZDI1NTE5AAAA") + line("web01", "!!!")}, V::kUnknown, ""},
  };
  const keys::SSHKey server = importKey(kKeyA, SSH_KEYTYPE_ED25519);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<KnownHostsFile> files;
    for (const auto& text : c.files) files.push_back({"f" + std::to_string(files.size()), text});
    const HostKeyLookup found = lookUpHostKey(files, "web01", server.get());
    EXPECT_EQ(found.verdict, c.verdict);
    EXPECT_EQ(found.path, c.path);
  }
}

TEST(HostKeyLookup, BareNameServesAPortOnlyWhenThePortEntryHasNoKeyOfTheType) {
  using V = HostKeyVerdict;
  const std::string ecdsa = "[web01]:2222 ecdsa-sha2-nistp256 " + std::string(kECDSA) + "\n";
  struct Case {
    const char* name;
    std::string file;
    int port;
    V verdict;
  } cases[] = {
      {"bare entry for another port", line("web01", kKeyA), 2222, V::kKnown},
      {"port entry with other types", ecdsa + line("web01", kKeyA), 2222, V::kKnown},
      {"port entry changed", line("[web01]:2222", kKeyB) + line("web01", kKeyA), 2222, V::kChanged},
      {"port entry revoked",
       "@revoked [web01]:2222 ssh-ed25519 " + std::string(kKeyA) + "\n" + line("web01", kKeyA), 2222,
       V::kRevoked},
      {"bare entry revoked", line("web01", kKeyA) + "@revoked web01 ssh-ed25519 " + std::string(kKeyA), 2222,
       V::kUnknown},
      {"bare entry changed", line("web01", kKeyB), 2222, V::kUnknown},
      {"port entry for port 22", line("[web01]:22", kKeyA), 22, V::kUnknown},
  };
  const keys::SSHKey server = importKey(kKeyA, SSH_KEYTYPE_ED25519);
  for (const Case& c : cases) {
    EXPECT_EQ(lookUpHostKeyFor({{"f0", c.file}}, "web01", c.port, server.get()).verdict, c.verdict) << c.name;
  }
}

TEST(HostKeyAlgorithms, ListedTypesOfTheHostComeFirst) {
  const std::string all =
      "ssh-ed25519,ecdsa-sha2-nistp521,ecdsa-sha2-nistp384,ecdsa-sha2-nistp256,rsa-sha2-512,rsa-sha2-256";
  const std::vector<KnownHostsFile> files = {
      {"f0", line("web01", kECDSA, "ecdsa-sha2-nistp256") + line("web02", kKeyA) +
                 "@revoked web01 ssh-ed25519 " + std::string(kKeyA) + "\n"},
  };
  EXPECT_EQ(
      hostKeyAlgorithms(files, "web01"),
      "ecdsa-sha2-nistp256,ssh-ed25519,ecdsa-sha2-nistp521,ecdsa-sha2-nistp384,rsa-sha2-512,rsa-sha2-256");
  EXPECT_EQ(hostKeyAlgorithms(files, "web02"), all);
  EXPECT_EQ(hostKeyAlgorithms({}, "web01"), all);
}

}  // namespace
}  // namespace brenvik::ssh
