#include "ssh/known_hosts.h"

#include <gtest/gtest.h>

namespace brenvik::ssh {
namespace {

constexpr const char* kKey = "AAAAC3NzaC1lZDI1NTE5AAAAIFakeFakeFakeFakeFakeFakeFakeFakeFakeFakeFake";

TEST(KnownHostsEntryName, BareForPort22BracketedOtherwise) {
  EXPECT_EQ(knownHostsEntryName("Web01", 22), "web01");
  EXPECT_EQ(knownHostsEntryName("web01", 2222), "[web01]:2222");
  EXPECT_EQ(knownHostsEntryName("::1", 2222), "[::1]:2222");
}

TEST(Revoked, MatchesPlainWildcardNegatedAndHashedPatterns) {
  const std::string k = std::string(" ssh-ed25519 ") + kKey + "\n";
  struct Case {
    const char* name;
    std::string file;
    const char* entry;
    bool revoked;
  } cases[] = {
      {"plain", "@revoked web01.example.com" + k, "web01.example.com", true},
      {"in a list", "@revoked a,web01.example.com,b" + k, "web01.example.com", true},
      {"port entry", "@revoked [127.0.0.1]:2222" + k, "[127.0.0.1]:2222", true},
      {"other port", "@revoked [127.0.0.1]:2223" + k, "[127.0.0.1]:2222", false},
      {"wildcard", "@revoked *.example.com" + k, "web01.example.com", true},
      {"question mark", "@revoked web0?.example.com" + k, "web01.example.com", true},
      {"negated", "@revoked *.example.com,!web01.example.com" + k, "web01.example.com", false},
      {"upper-case pattern", "@revoked WEB01.example.com" + k, "web01.example.com", true},
      {"hashed port entry", "@revoked |1|x9faSubFFFfRqersbrezu/XhUWI=|TeGrT2vF+AD1wLkUbPptI7x0uWE=" + k,
       "[127.0.0.1]:2222", true},
      {"hashed bare entry", "@revoked |1|VFzSQQJcB3JpqkaAjxZ/K8sN6k0=|6j6CW2e8JkNx9IofWiiXGxY5D9o=" + k,
       "web01.example.com", true},
      {"hashed other host", "@revoked |1|VFzSQQJcB3JpqkaAjxZ/K8sN6k0=|6j6CW2e8JkNx9IofWiiXGxY5D9o=" + k,
       "web02.example.com", false},
      {"no marker", "web01.example.com" + k, "web01.example.com", false},
      {"other key", "@revoked web01.example.com ssh-ed25519 AAAAother\n", "web01.example.com", false},
      {"other type", std::string("@revoked web01.example.com ssh-rsa ") + kKey + "\n", "web01.example.com",
       false},
      {"cert authority", "@cert-authority web01.example.com" + k, "web01.example.com", false},
      {"among others", "# comment\n\nweb01.example.com" + k + "@revoked web01.example.com" + k,
       "web01.example.com", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(isRevoked(c.file, c.entry, "ssh-ed25519", kKey), c.revoked) << c.name;
  }
}

}  // namespace
}  // namespace brenvik::ssh
