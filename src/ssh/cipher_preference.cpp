/*
 * Builds the comma-separated cipher list for an SSH connection. The CPU's feature bits are reduced
 * to a CpuCrypto, and that picks one of two fixed orders holding the same six ciphers. A
 * configured value is then applied to whichever default list the caller passes in. Nothing is kept
 * between calls.
 */
#include "ssh/cipher_preference.h"

#include <algorithm>
#include <vector>

#include "ssh/config_scan.h"

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#elif defined(__aarch64__)
#include <sys/auxv.h>
#endif

namespace brenvik::ssh {

namespace {

constexpr std::string_view kChachaFirst =
    "chacha20-poly1305@openssh.com,aes256-gcm@openssh.com,aes128-gcm@openssh.com,"
    "aes256-ctr,aes192-ctr,aes128-ctr";
constexpr std::string_view kGcmFirst =
    "aes128-gcm@openssh.com,aes256-gcm@openssh.com,chacha20-poly1305@openssh.com,"
    "aes256-ctr,aes192-ctr,aes128-ctr";

std::string joined(const std::vector<std::string>& list) {
  std::string out;
  for (const std::string& name : list) {
    if (!out.empty()) out += ',';
    out += name;
  }
  return out;
}

bool holds(const std::vector<std::string>& list, const std::string& name) {
  return std::ranges::find(list, name) != list.end();
}

}  // namespace

// The shift binds tighter than the mask, so each flag is one isolated bit: 0x02000002 sets both,
// 0x02000000 only aes.
CpuCrypto cpuCryptoFromX86(std::uint32_t cpuidLeaf1Ecx) {
  return {.aes = (cpuidLeaf1Ecx >> 25 & 1) != 0, .carrylessMultiply = (cpuidLeaf1Ecx >> 1 & 1) != 0};
}

CpuCrypto cpuCryptoFromArm64(std::uint64_t hwcap) {
  return {.aes = (hwcap >> 3 & 1) != 0, .carrylessMultiply = (hwcap >> 4 & 1) != 0};
}

CpuCrypto thisCpuCrypto() {
#if defined(__x86_64__) || defined(__i386__)
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  // Zero means the CPU does not offer leaf 1; both flags then stay false, which leads to the
  // chacha20 order.
  if (__get_cpuid(1, &eax, &ebx, &ecx, &edx) == 0) return {};
  return cpuCryptoFromX86(ecx);
#elif defined(__aarch64__)
  return cpuCryptoFromArm64(::getauxval(AT_HWCAP));
#else
  return {};
#endif
}

std::string defaultCiphers(CpuCrypto cpu) {
  return std::string(cpu.aes && cpu.carrylessMultiply ? kGcmFirst : kChachaFirst);
}

// With defaults "a,b,c", "^c,x" gives "c,x,a,b", "+x,a" gives "a,b,c,x" and "-b" gives "a,c". A
// "-" list that matches every default yields an empty string.
std::string cipherList(std::string_view configured, std::string_view defaults) {
  if (configured.empty()) return std::string(defaults);
  const char how = configured.front();
  if (how != '+' && how != '-' && how != '^') return std::string(configured);
  const std::vector<std::string> given = splitCommas({std::string(configured.substr(1))});
  std::vector<std::string> out;
  // Seeding the result first makes the duplicate check below skip defaults that were already moved
  // to the front.
  if (how == '^') out = given;
  for (std::string& name : splitCommas({std::string(defaults)})) {
    if (how == '-' && matchHostPatterns(name, given)) continue;
    if (!holds(out, name)) out.push_back(std::move(name));
  }
  if (how == '+') {
    for (const std::string& name : given) {
      if (!holds(out, name)) out.push_back(name);
    }
  }
  return joined(out);
}

}  // namespace brenvik::ssh
