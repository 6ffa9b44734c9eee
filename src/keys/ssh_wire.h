#pragma once

#include <botan/secmem.h>

#include <cstdint>
#include <span>
#include <string_view>

#include "core/error.h"

namespace brenvik::keys {

// Reads the SSH wire encoding (RFC 4251): strings with a 32-bit big-endian
// length, 32-bit big-endian integers, and a trailing remainder. The views it
// returns point into the caller's buffer.
class WireReader {
 public:
  explicit WireReader(std::span<const uint8_t> data) : data_(data) {}

  Result<std::span<const uint8_t>> string();
  Result<uint32_t> uint32();
  // Every byte not read yet; the reader is then at the end.
  std::span<const uint8_t> remainder();
  // Fails when bytes are left over.
  Status finish() const;

 private:
  std::span<const uint8_t> data_;
  size_t pos_ = 0;
};

// Builds an SSH wire encoding in wiped-on-free memory.
class WireWriter {
 public:
  void string(std::span<const uint8_t> bytes);
  void string(std::string_view text);
  void uint32(uint32_t value);
  void raw(std::span<const uint8_t> bytes);
  Botan::secure_vector<uint8_t>& bytes() { return buf_; }

 private:
  Botan::secure_vector<uint8_t> buf_;
};

inline std::string_view asText(std::span<const uint8_t> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}
inline std::span<const uint8_t> asBytes(std::string_view text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

}  // namespace brenvik::keys
