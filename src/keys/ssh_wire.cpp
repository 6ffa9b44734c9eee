/*
 * Reads and writes length-prefixed SSH wire fields. WireReader moves pos_ over a borrowed buffer
 * and checks the bytes left before each field, while WireWriter appends to its own buffer. The
 * reader's position stays within the buffer, which is what lets the subtractions from its size go
 * without a wrap.
 */
#include "keys/ssh_wire.h"

#include <fmt/format.h>

namespace brenvik::keys {

Result<uint32_t> WireReader::uint32() {
  if (data_.size() - pos_ < 4) {
    return fail(fmt::format("ssh wire: need 4 bytes for an integer at offset {}, have {}", pos_,
                            data_.size() - pos_));
  }
  uint32_t v = (uint32_t{data_[pos_]} << 24) | (uint32_t{data_[pos_ + 1]} << 16) |
               (uint32_t{data_[pos_ + 2]} << 8) | uint32_t{data_[pos_ + 3]};
  pos_ += 4;
  return v;
}

Result<std::span<const uint8_t>> WireReader::string() {
  const size_t at = pos_;
  auto len = uint32();
  if (!len) return std::unexpected(len.error());
  // With the bytes 00 00 00 05 61 62 the length is 5 but 2 bytes are left: the position goes back
  // to the length field, so a failed read consumes nothing.
  if (data_.size() - pos_ < *len) {
    pos_ = at;
    return fail(fmt::format("ssh wire: string at offset {} claims {} bytes, only {} left", at, *len,
                            data_.size() - pos_ - 4));
  }
  auto s = data_.subspan(pos_, *len);
  pos_ += *len;
  return s;
}

std::span<const uint8_t> WireReader::remainder() {
  auto rest = data_.subspan(pos_);
  pos_ = data_.size();
  return rest;
}

Status WireReader::finish() const {
  if (pos_ != data_.size()) {
    return fail(fmt::format("ssh wire: {} unexpected bytes after the record", data_.size() - pos_));
  }
  return {};
}

void WireWriter::uint32(uint32_t v) {
  buf_.push_back(static_cast<uint8_t>(v >> 24));
  buf_.push_back(static_cast<uint8_t>(v >> 16));
  buf_.push_back(static_cast<uint8_t>(v >> 8));
  buf_.push_back(static_cast<uint8_t>(v));
}

void WireWriter::string(std::span<const uint8_t> bytes) {
  // The length field has 32 bits, so the bytes must number fewer than 2^32.
  uint32(static_cast<uint32_t>(bytes.size()));
  raw(bytes);
}

void WireWriter::string(std::string_view text) { string(asBytes(text)); }

void WireWriter::raw(std::span<const uint8_t> bytes) { buf_.insert(buf_.end(), bytes.begin(), bytes.end()); }

}  // namespace brenvik::keys
