#include "ssh/cipher_preference.h"

#include <gtest/gtest.h>
#include <libssh/libssh.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "ssh/ssh_handles.h"

namespace brenvik::ssh {
namespace {

std::vector<std::string> names(const std::string& list) {
  std::vector<std::string> out;
  std::istringstream in(list);
  for (std::string name; std::getline(in, name, ',');) out.push_back(name);
  return out;
}

std::vector<std::string> sorted(std::vector<std::string> v) {
  std::ranges::sort(v);
  return v;
}

TEST(CpuCrypto, ReadsTheFlagBitsOfEachArchitecture) {
  struct Case {
    const char* name;
    std::uint32_t x86Ecx;
    std::uint64_t arm64Hwcap;
    CpuCrypto expected;
  } cases[] = {
      {"nothing", 0, 0, {false, false}},
      {"AES only", 1u << 25, 1u << 3, {true, false}},
      {"multiply only", 1u << 1, 1u << 4, {false, true}},
      {"both", (1u << 25) | (1u << 1), (1u << 3) | (1u << 4), {true, true}},
      // A Skylake's ECX; an Arm core's fp, asimd, evtstrm, aes, pmull, sha1, sha2, crc32.
      {"a real CPU's words", 0x7ffafbff, 0xff, {true, true}},
      // Every other bit set: SSE3, SSSE3, AVX, ...; fp, asimd, sha...
      {"all but those two", ~((1u << 25) | (1u << 1)), ~std::uint64_t{(1u << 3) | (1u << 4)}, {false, false}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(cpuCryptoFromX86(c.x86Ecx), c.expected) << c.name;
    EXPECT_EQ(cpuCryptoFromArm64(c.arm64Hwcap), c.expected) << c.name;
  }
}

TEST(DefaultCiphers, PutAESGCMFirstOnlyWhenTheCPURunsAESAndItsMultiply) {
  struct Case {
    CpuCrypto cpu;
    const char* first;
  } cases[] = {
      {{false, false}, "chacha20-poly1305@openssh.com"},
      {{true, false}, "chacha20-poly1305@openssh.com"},
      {{false, true}, "chacha20-poly1305@openssh.com"},
      {{true, true}, "aes128-gcm@openssh.com"},
  };
  const std::vector<std::string> chachaFirst = names(defaultCiphers({}));
  for (const Case& c : cases) {
    const std::vector<std::string> list = names(defaultCiphers(c.cpu));
    ASSERT_FALSE(list.empty());
    EXPECT_EQ(list.front(), c.first);
    // The order changes, never the set: nothing weaker comes in.
    EXPECT_EQ(sorted(list), sorted(chachaFirst));
    // The AEAD ciphers come before the CTR ones.
    const auto firstCtr =
        std::ranges::find_if(list, [](const std::string& n) { return n.ends_with("-ctr"); });
    EXPECT_TRUE(std::all_of(firstCtr, list.end(), [](const std::string& n) { return n.ends_with("-ctr"); }));
    EXPECT_EQ(firstCtr - list.begin(), 3);
  }
}

TEST(DefaultCiphers, AreEachKnownToLibssh) {
  // libssh takes a list that holds a name it lacks: each name on its own.
  for (const std::string& name : names(defaultCiphers({true, true}))) {
    SSHSessionPtr session(ssh_new());
    ASSERT_TRUE(session);
    EXPECT_EQ(ssh_options_set(session.get(), SSH_OPTIONS_CIPHERS_C_S, name.c_str()), SSH_OK) << name;
    EXPECT_EQ(ssh_options_set(session.get(), SSH_OPTIONS_CIPHERS_S_C, name.c_str()), SSH_OK) << name;
  }
}

TEST(CipherList, ReadsTheConfigsValueAsSshDoes) {
  const std::string defaults = "a-gcm,b-gcm,chacha,d-ctr";
  struct Case {
    const char* configured;
    const char* expected;
  } cases[] = {
      {"", "a-gcm,b-gcm,chacha,d-ctr"},
      {"d-ctr,a-gcm", "d-ctr,a-gcm"},
      {"+x-cbc", "a-gcm,b-gcm,chacha,d-ctr,x-cbc"},
      {"+chacha,x-cbc,x-cbc", "a-gcm,b-gcm,chacha,d-ctr,x-cbc"},
      {"-chacha", "a-gcm,b-gcm,d-ctr"},
      {"-*-gcm", "chacha,d-ctr"},
      {"-?-gcm,d-ctr", "chacha"},
      {"-nothing-here", "a-gcm,b-gcm,chacha,d-ctr"},
      {"^d-ctr", "d-ctr,a-gcm,b-gcm,chacha"},
      {"^chacha,x-cbc", "chacha,x-cbc,a-gcm,b-gcm,d-ctr"},
      {"+", "a-gcm,b-gcm,chacha,d-ctr"},
  };
  for (const Case& c : cases) EXPECT_EQ(cipherList(c.configured, defaults), c.expected) << c.configured;
}

}  // namespace
}  // namespace brenvik::ssh
