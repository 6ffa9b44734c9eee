#include "keys/pem_block.h"

#include <botan/base64.h>
#include <botan/exceptn.h>

#include <algorithm>

namespace brenvik::keys {

namespace {

constexpr std::string_view kBegin = "-----BEGIN ";
constexpr std::string_view kEnd = "-----END ";
constexpr std::string_view kDashes = "-----";

// Splits off the next line (without its "\n" or "\r\n"); advances `pos`.
std::string_view nextLine(std::string_view text, size_t& pos) {
  size_t end = text.find('\n', pos);
  if (end == std::string_view::npos) end = text.size();
  std::string_view line = text.substr(pos, end - pos);
  pos = std::min(end + 1, text.size());
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

std::string_view trimmed(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

// Parses the block whose BEGIN line starts at `start`.
std::optional<PEMBlock> parseBlockAt(std::string_view text, size_t start) {
  size_t pos = start;
  std::string_view first = trimmed(nextLine(text, pos));
  if (first.size() < kBegin.size() + kDashes.size() || !first.ends_with(kDashes)) return std::nullopt;
  PEMBlock block;
  block.begin = start;
  block.type = std::string(first.substr(kBegin.size(), first.size() - kBegin.size() - kDashes.size()));

  const std::string endLine = std::string(kEnd) + block.type + std::string(kDashes);
  bool inHeaders = true;
  // Sized once so that no copy of the key text is left behind by a regrowth.
  std::string base64;
  base64.reserve(text.size() - pos);
  while (pos < text.size()) {
    std::string_view line = trimmed(nextLine(text, pos));
    if (line == endLine) {
      try {
        block.body = Botan::base64_decode(base64, true);
      } catch (const Botan::Exception&) {
        Botan::secure_scrub_memory(base64.data(), base64.size());
        return std::nullopt;
      }
      Botan::secure_scrub_memory(base64.data(), base64.size());
      return block;
    }
    if (line.starts_with(kDashes)) break;  // another block's boundary: this one is cut short
    if (inHeaders) {
      size_t colon = line.find(':');
      if (colon != std::string_view::npos) {
        block.headers.emplace_back(std::string(trimmed(line.substr(0, colon))),
                                   std::string(trimmed(line.substr(colon + 1))));
        continue;
      }
      inHeaders = false;
      if (line.empty()) continue;  // the blank line that ends the headers
    }
    base64.append(line);
  }
  Botan::secure_scrub_memory(base64.data(), base64.size());
  return std::nullopt;
}

}  // namespace

bool PEMBlock::headerContains(std::string_view name, std::string_view needle) const {
  return std::any_of(headers.begin(), headers.end(), [&](const auto& h) {
    return h.first == name && h.second.find(needle) != std::string::npos;
  });
}

std::optional<PEMBlock> decodeFirstPEMBlock(std::string_view text) {
  size_t from = 0;
  while (true) {
    size_t at = text.find(kBegin, from);
    if (at == std::string_view::npos) return std::nullopt;
    if (at == 0 || text[at - 1] == '\n') {
      if (auto block = parseBlockAt(text, at)) return block;
    }
    from = at + 1;
  }
}

Botan::secure_vector<char> encodePEMBlock(std::string_view type, std::span<const uint8_t> body) {
  constexpr size_t kWidth = 64;
  const size_t encodedSize = Botan::base64_encode_max_output(body.size());
  const std::string head = std::string(kBegin) + std::string(type) + "-----\n";
  const std::string tail = std::string(kEnd) + std::string(type) + "-----\n";

  Botan::secure_vector<char> encoded(encodedSize);
  size_t consumed = 0;
  size_t written = Botan::base64_encode(encoded.data(), body.data(), body.size(), consumed, true);

  Botan::secure_vector<char> out;
  out.reserve(head.size() + written + written / kWidth + 1 + tail.size() + 1);
  out.insert(out.end(), head.begin(), head.end());
  for (size_t i = 0; i < written; i += kWidth) {
    size_t n = std::min(kWidth, written - i);
    out.insert(out.end(), encoded.begin() + i, encoded.begin() + i + n);
    out.push_back('\n');
  }
  out.insert(out.end(), tail.begin(), tail.end());
  out.push_back('\0');
  return out;
}

}  // namespace brenvik::keys
