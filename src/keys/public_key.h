#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "keys/ssh_key.h"

namespace brenvik::keys {

// A public key (or certificate) in the SSH wire encoding, the form key files,
// agents and servers exchange: its first field is the type name.
struct PublicKeyBlob {
  std::string type;  // e.g. "ssh-ed25519", "ssh-ed25519-cert-v01@openssh.com"
  std::vector<uint8_t> bytes;

  bool operator==(const PublicKeyBlob&) const = default;
};

// Reads the type name at the start of a blob; fails on a blob that does not
// start with a non-empty name.
Result<PublicKeyBlob> decodePublicKeyBlob(std::span<const uint8_t> bytes);

// The first key of a public key file (`.pub`, `-cert.pub`): "TYPE BASE64
// [COMMENT]" on the first line that is neither blank nor a comment. The type
// word must name the blob's own type.
Result<PublicKeyBlob> parsePublicKeyText(std::string_view text);

// The public key an OpenSSH private key file carries unencrypted beside its
// (possibly encrypted) private part; nothing for other formats.
std::optional<PublicKeyBlob> openSSHPublicKey(std::string_view fileBytes);

// True for the OpenSSH certificate types ("...-cert-v01@openssh.com").
bool isCertificateType(std::string_view type);

// The plain key a certificate certifies (type name and key fields, without
// the certificate's nonce and the rest); a plain key as it is. Fails for a
// certificate of a type whose key fields are not known here.
Result<PublicKeyBlob> plainPublicKey(const PublicKeyBlob& key);

// Why a key of this type (plain or certificate) cannot be used from a key
// file, in words that say what to do instead; nothing for usable types.
std::optional<std::string> unusableKeyTypeReason(std::string_view type);

// The blob as a libssh public key (or certificate).
Result<SSHKey> importPublicKey(const PublicKeyBlob& key);

}  // namespace brenvik::keys
