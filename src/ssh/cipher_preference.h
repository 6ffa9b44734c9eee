#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace brenvik::ssh {

// What the CPU offers for AES-GCM: the AES rounds, and the carry-less
// multiply that GCM's authentication runs on (x86: AES-NI and PCLMULQDQ;
// Arm: AES and PMULL).
struct CpuCrypto {
  bool aes = false;
  bool carrylessMultiply = false;

  bool operator==(const CpuCrypto&) const = default;
};

// From the ECX of x86's CPUID leaf 1 (bit 1 PCLMULQDQ, bit 25 AES).
CpuCrypto cpuCryptoFromX86(std::uint32_t cpuidLeaf1Ecx);
// From aarch64's AT_HWCAP (bit 3 AES, bit 4 PMULL).
CpuCrypto cpuCryptoFromArm64(std::uint64_t hwcap);
// This machine's (nothing on other architectures).
CpuCrypto thisCpuCrypto();

// The ciphers asked for when the ssh config names none, best first: the
// AEAD ciphers before the CTR ones, as libssh 0.10 offers them, with
// AES-GCM ahead of chacha20-poly1305 when the CPU runs both AES and GCM's
// multiply in hardware (there AES-GCM costs a fraction of chacha20-poly1305
// per byte), else chacha20-poly1305 first (fast without either, and
// constant-time where table AES is not).
std::string defaultCiphers(CpuCrypto cpu);

// An ssh config's Ciphers value read as ssh reads it, against defaults: a
// list as written replaces them; "+list" appends the names the defaults do
// not hold, "-list" takes the names it matches out of them (`*` and `?`
// wildcards), "^list" puts its names first. Empty: the defaults.
std::string cipherList(std::string_view configured, std::string_view defaults);

}  // namespace brenvik::ssh
