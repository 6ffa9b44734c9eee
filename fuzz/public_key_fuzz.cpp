// parsePublicKeyText on any text (the .pub and -cert.pub files beside key
// files), and plainPublicKey of what it reads. A key it reads names its own
// type; the plain key of a key is a plain key, and its own plain key.
#include "fuzz_check.h"
#include "keys/public_key.h"
#include "keys/ssh_wire.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace brenvik::keys;
  const auto key = parsePublicKeyText(brenvik::fuzz::asText(data, size));
  if (!key) return 0;
  FUZZ_CHECK(!key->type.empty());
  WireReader r(key->bytes);
  const auto type = r.string();
  FUZZ_CHECK(type.has_value() && asText(*type) == key->type);

  const auto plain = plainPublicKey(*key);
  if (!isCertificateType(key->type)) FUZZ_CHECK(plain.has_value() && *plain == *key);
  if (!plain) return 0;
  FUZZ_CHECK(!isCertificateType(plain->type));
  const auto again = plainPublicKey(*plain);
  FUZZ_CHECK(again.has_value() && *again == *plain);
  const auto decoded = decodePublicKeyBlob(plain->bytes);
  FUZZ_CHECK(decoded.has_value() && *decoded == *plain);
  unusableKeyTypeReason(key->type);
  return 0;
}
