/*
 * Brings public keys from a text line or an OpenSSH private key container into one form, the wire
 * blob, and hands such blobs to libssh. Both sources end in decodePublicKeyBlob, which takes the
 * type from the blob's own first field. Certificates are told by the suffix of their type name;
 * plainPublicKey rebuilds the key inside one with the field counts of kKeyFields. Types are
 * compared as text throughout, so a name has to match exactly.
 */
#include "keys/public_key.h"

#include <botan/base64.h>
#include <botan/exceptn.h>
#include <fmt/format.h>

#include <array>

#include "core/quote_text.h"
#include "keys/openssh_key.h"
#include "keys/pem_block.h"
#include "keys/ssh_wire.h"

namespace brenvik::keys {

namespace {

constexpr std::string_view kCertificateSuffix = "-cert-v01@openssh.com";
constexpr std::string_view kOpenSSHDomain = "@openssh.com";

// How many wire fields (strings or mpints) hold the key itself, after the
// type name of a plain key and after the nonce of a certificate.
struct KeyFields {
  std::string_view type;
  int count;
};
// A certificate type whose plain name has no entry here is refused by plainPublicKey. The count
// must be exact: one too few cuts the key short, one too many copies a field of the certificate
// into it.
constexpr std::array kKeyFields{
    KeyFields{"ssh-ed25519", 1},                         // public point
    KeyFields{"ssh-rsa", 2},                             // e, n
    KeyFields{"ecdsa-sha2-nistp256", 2},                 // curve, Q
    KeyFields{"ecdsa-sha2-nistp384", 2},                 //
    KeyFields{"ecdsa-sha2-nistp521", 2},                 //
    KeyFields{"ssh-dss", 4},                             // p, q, g, y
    KeyFields{"sk-ssh-ed25519@openssh.com", 2},          // public point, application
    KeyFields{"sk-ecdsa-sha2-nistp256@openssh.com", 3},  // curve, Q, application
};

// "ssh-ed25519-cert-v01@openssh.com" -> "ssh-ed25519",
// "sk-ssh-ed25519-cert-v01@openssh.com" -> "sk-ssh-ed25519@openssh.com".
std::string plainTypeOf(std::string_view certificateType) {
  // The argument must end with the certificate suffix, or the subtraction is wrong; both callers
  // ask isCertificateType first. The suffix takes the domain with it, so the "sk-" names get
  // theirs back.
  std::string plain(certificateType.substr(0, certificateType.size() - kCertificateSuffix.size()));
  if (plain.starts_with("sk-")) plain += kOpenSSHDomain;
  return plain;
}

// The result is a view into the text, without blanks at either end, and is empty when the text has
// only blank and comment lines.
std::string_view firstKeyLine(std::string_view text) {
  while (!text.empty()) {
    const size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // The text moves on before the line is judged, so the continue below goes to the next line; a
    // last line without a newline leaves it empty and ends the loop.
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) {
      line.remove_suffix(1);
    }
    const size_t start = line.find_first_not_of(" \t");
    if (start == std::string_view::npos || line[start] == '#') continue;
    return line.substr(start);
  }
  return {};
}

}  // namespace

// Only the type name is read. The copy keeps the whole input, and the key fields behind the name
// are not checked here.
Result<PublicKeyBlob> decodePublicKeyBlob(std::span<const uint8_t> bytes) {
  WireReader r(bytes);
  auto type = r.string();
  if (!type) return std::unexpected(Error::wrap("invalid public key", type.error()));
  if (type->empty()) return fail("invalid public key: no type name");
  return PublicKeyBlob{std::string(asText(*type)), std::vector<uint8_t>(bytes.begin(), bytes.end())};
}

Result<PublicKeyBlob> parsePublicKeyText(std::string_view text) {
  const std::string_view line = firstKeyLine(text);
  const size_t typeEnd = line.find_first_of(" \t");
  // Trailing blanks are already cut, so a line without any blank holds a single word, such as a
  // type with no key after it.
  if (line.empty() || typeEnd == std::string_view::npos) return fail("no public key found");
  const std::string_view typeWord = line.substr(0, typeEnd);
  std::string_view rest = line.substr(typeEnd);
  rest.remove_prefix(std::min(rest.find_first_not_of(" \t"), rest.size()));
  // Without a comment the search gives npos, and substr then takes everything up to the end.
  const std::string_view base64 = rest.substr(0, rest.find_first_of(" \t"));
  std::vector<uint8_t> bytes;
  try {
    const Botan::secure_vector<uint8_t> decoded = Botan::base64_decode(base64.data(), base64.size());
    bytes.assign(decoded.begin(), decoded.end());
  } catch (const Botan::Exception&) {
    return fail("invalid public key: the key is not base64");
  }
  auto blob = decodePublicKeyBlob(bytes);
  if (!blob) return std::unexpected(blob.error());
  // The word in front is only a label and the blob decides what the key is, so a line where the
  // two differ is refused.
  if (blob->type != typeWord) {
    return fail(fmt::format("invalid public key: the line says {} but the key is {}", quoteText(typeWord),
                            quoteText(blob->type)));
  }
  return blob;
}

std::optional<PublicKeyBlob> openSSHPublicKey(std::string_view fileBytes) {
  auto block = decodeFirstPEMBlock(fileBytes);
  if (!block || block->type != kOpenSSHPEMType) return std::nullopt;
  std::span<const uint8_t> body(block->body.data(), block->body.size());
  // The size is compared first because first() must not ask for more bytes than the body has.
  if (body.size() < kOpenSSHMagic.size() || asText(body.first(kOpenSSHMagic.size())) != kOpenSSHMagic) {
    return std::nullopt;
  }
  auto header = decodeOpenSSHKeyHeader(body.subspan(kOpenSSHMagic.size()));
  if (!header || header->numKeys != 1) return std::nullopt;
  auto blob = decodePublicKeyBlob(header->pubKey);
  if (!blob) return std::nullopt;
  return *blob;
}

bool isCertificateType(std::string_view type) {
  // Strictly longer than the suffix, so that plainTypeOf has a name left after cutting it.
  return type.size() > kCertificateSuffix.size() && type.ends_with(kCertificateSuffix);
}

Result<PublicKeyBlob> plainPublicKey(const PublicKeyBlob& key) {
  if (!isCertificateType(key.type)) return key;
  const std::string plainType = plainTypeOf(key.type);
  int fields = 0;
  for (const KeyFields& k : kKeyFields) {
    if (k.type == plainType) fields = k.count;
  }
  if (fields == 0) return fail(fmt::format("unknown certificate type {}", quoteText(key.type)));

  WireReader r(key.bytes);
  auto type = r.string();
  // A failed type read is passed on as the nonce, so the one check below reports either error.
  auto nonce = type ? r.string() : type;
  if (!nonce) return std::unexpected(Error::wrap("invalid certificate", nonce.error()));
  WireWriter w;
  w.string(std::string_view(plainType));
  for (int i = 0; i < fields; ++i) {
    auto field = r.string();
    if (!field) return std::unexpected(Error::wrap("invalid certificate", field.error()));
    w.string(*field);
  }
  return PublicKeyBlob{plainType, std::vector<uint8_t>(w.bytes().begin(), w.bytes().end())};
}

// A certificate is judged by its plain type, while the message names the type as it was given.
std::optional<std::string> unusableKeyTypeReason(std::string_view type) {
  const std::string plain = isCertificateType(type) ? plainTypeOf(type) : std::string(type);
  if (plain.starts_with("sk-")) {
    return fmt::format(
        "{} is a FIDO security key, which brenvik cannot use from a key file; add it to the agent "
        "(ssh-add) or use another key",
        type);
  }
  if (plain == "ssh-dss") {
    return fmt::format("{} (DSA) keys are refused by libssh and by OpenSSH; use an ed25519, ecdsa or rsa key",
                       type);
  }
  return std::nullopt;
}

Result<SSHKey> importPublicKey(const PublicKeyBlob& key) {
  const std::string base64 = Botan::base64_encode(key.bytes.data(), key.bytes.size());
  ssh_key out = nullptr;
  if (ssh_pki_import_pubkey_base64(base64.c_str(), ssh_key_type_from_name(key.type.c_str()), &out) !=
          SSH_OK ||
      out == nullptr) {
    return fail(fmt::format("libssh cannot read the {} key", key.type));
  }
  // The returned SSHKey owns the libssh key from here on and frees it.
  return SSHKey(out);
}

}  // namespace brenvik::keys
