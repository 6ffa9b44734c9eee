#include "keys/pkcs8_kdf.h"

#include <botan/alg_id.h>
#include <botan/asn1_oid.h>
#include <botan/ber_dec.h>
#include <botan/bigint.h>
#include <fmt/format.h>

#include <string_view>

namespace brenvik::keys {

namespace {

const Botan::OID kPBES2("1.2.840.113549.1.5.13");
const Botan::OID kPBKDF2("1.2.840.113549.1.5.12");
const Botan::OID kScrypt("1.3.6.1.4.1.11591.4.11");

// PKCS#5 v1.5 PBE (1.2.840.113549.1.5.x) and PKCS#12 PBE
// (1.2.840.113549.1.12.1.x): parameters are SEQUENCE { salt, iterations }.
bool isPBES1(const Botan::OID& oid) {
  if (oid == kPBES2 || oid == kPBKDF2) return false;
  const std::string text = oid.to_string();
  return text.starts_with("1.2.840.113549.1.5.") || text.starts_with("1.2.840.113549.1.12.1.");
}

// An INTEGER as a number: negative ones as 0 (OpenSSL refuses them), those
// past 2^63 as the largest value.
std::uint64_t integerValue(Botan::BER_Decoder& decoder) {
  Botan::BigInt n;
  decoder.decode(n);
  if (n.is_negative()) return 0;
  if (n.bits() > 63) return UINT64_MAX;
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < 8; ++i) value |= std::uint64_t{n.byte_at(i)} << (8 * i);
  return value;
}

Status bounded(std::string_view what, std::uint64_t value, std::uint64_t limit) {
  if (value <= limit) return {};
  return fail(fmt::format("KDF {} {} exceed the limit of {}", what, value, limit));
}

// SEQUENCE { salt OCTET STRING, iterationCount INTEGER, ... }
Status checkIterations(const std::vector<uint8_t>& parameters) {
  Botan::BER_Decoder params(parameters);
  Botan::BER_Decoder seq = params.start_cons(Botan::SEQUENCE);
  std::vector<uint8_t> salt;
  seq.decode(salt, Botan::OCTET_STRING);
  return bounded("iterations", integerValue(seq), kMaxPBKDFIterations);
}

// SEQUENCE { salt OCTET STRING, costParameter, blockSize, parallelization INTEGER, ... }
Status checkScrypt(const std::vector<uint8_t>& parameters) {
  Botan::BER_Decoder params(parameters);
  Botan::BER_Decoder seq = params.start_cons(Botan::SEQUENCE);
  std::vector<uint8_t> salt;
  seq.decode(salt, Botan::OCTET_STRING);
  const std::uint64_t n = integerValue(seq), r = integerValue(seq), p = integerValue(seq);
  if (Status st = bounded("scrypt N", n, kMaxScryptN); !st) return st;
  if (Status st = bounded("scrypt r", r, kMaxScryptR); !st) return st;
  return bounded("scrypt p", p, kMaxScryptP);
}

}  // namespace

Status checkPKCS8KDF(const PEMBlock& block) {
  if (block.type != "ENCRYPTED PRIVATE KEY") return {};
  try {
    // EncryptedPrivateKeyInfo ::= SEQUENCE { encryptionAlgorithm, encryptedData }
    Botan::BER_Decoder der(block.body);
    Botan::BER_Decoder info = der.start_cons(Botan::SEQUENCE);
    Botan::AlgorithmIdentifier algorithm;
    info.decode(algorithm);
    if (algorithm.get_oid() != kPBES2) {
      return isPBES1(algorithm.get_oid()) ? checkIterations(algorithm.get_parameters()) : Status{};
    }
    // PBES2-params ::= SEQUENCE { keyDerivationFunc, encryptionScheme }
    Botan::BER_Decoder params(algorithm.get_parameters());
    Botan::BER_Decoder seq = params.start_cons(Botan::SEQUENCE);
    Botan::AlgorithmIdentifier kdf;
    seq.decode(kdf);
    if (kdf.get_oid() == kPBKDF2) return checkIterations(kdf.get_parameters());
    if (kdf.get_oid() == kScrypt) return checkScrypt(kdf.get_parameters());
    return {};
  } catch (const std::exception&) {
    return {};  // not the structure above: libssh refuses it as it is
  }
}

}  // namespace brenvik::keys
