#include "host/report_text.h"

#include <zlib.h>

#include <algorithm>
#include <climits>

#include <fmt/format.h>

namespace brenvik::host {
namespace {

// A zlib inflate stream for gzip members, ended on every path.
class Inflater {
 public:
  Inflater() { ok_ = inflateInit2(&z_, 16 + MAX_WBITS) == Z_OK; }
  ~Inflater() {
    if (ok_) inflateEnd(&z_);
  }
  Inflater(const Inflater&) = delete;
  Inflater& operator=(const Inflater&) = delete;

  bool ok() const { return ok_; }
  z_stream& stream() { return z_; }

 private:
  z_stream z_{};
  bool ok_ = false;
};

constexpr std::size_t kChunk = std::size_t{64} << 10;

}  // namespace

bool isGzip(std::string_view data) {
  return data.size() >= 2 && static_cast<unsigned char>(data[0]) == 0x1f &&
         static_cast<unsigned char>(data[1]) == 0x8b;
}

Result<std::string> inflateGzip(std::string_view data, std::size_t maxBytes) {
  Inflater inflater;
  if (!inflater.ok()) return fail("cannot start zlib's inflate");
  z_stream& z = inflater.stream();
  // The job's reports inflate to about three times their size: room for
  // four from the start saves most of the growing.
  std::string out(std::min(maxBytes + 1, std::max(kChunk, data.size() * 4)), '\0');
  std::size_t used = 0;
  // zlib counts input in 32-bit units: a longer input goes in in parts.
  std::size_t fed = 0;
  const auto feed = [&] {
    if (z.avail_in > 0 || fed == data.size()) return;
    const std::size_t n = std::min<std::size_t>(data.size() - fed, UINT_MAX);
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data() + fed));
    z.avail_in = static_cast<uInt>(n);
    fed += n;
  };
  const auto inputLeft = [&] { return z.avail_in > 0 || fed < data.size(); };
  feed();
  for (;;) {
    if (used == out.size()) {
      if (out.size() >= maxBytes + 1) {
        return fail(fmt::format("the compressed report holds more than {} MiB of text", maxBytes >> 20));
      }
      // One byte past the bound tells a stream of exactly maxBytes from a
      // longer one.
      out.resize(std::min(maxBytes + 1, std::max(out.size() * 2, kChunk)));
    }
    z.next_out = reinterpret_cast<Bytef*>(out.data() + used);
    z.avail_out = static_cast<uInt>(std::min<std::size_t>(out.size() - used, UINT_MAX));
    const uInt before = z.avail_out;
    const int rc = inflate(&z, Z_NO_FLUSH);
    used += before - z.avail_out;
    if (used > maxBytes) {
      return fail(fmt::format("the compressed report holds more than {} MiB of text", maxBytes >> 20));
    }
    if (rc == Z_STREAM_END) {
      feed();
      if (!inputLeft()) break;
      // Another member follows, as gzip writes concatenated files.
      if (z.avail_in < 2 || z.next_in[0] != 0x1f || z.next_in[1] != 0x8b) {
        return fail("the compressed report is damaged: bytes after its end");
      }
      if (inflateReset(&z) != Z_OK)
        return fail("the compressed report is damaged: cannot read the next part");
      continue;
    }
    if (rc == Z_OK) {
      feed();
      continue;
    }
    if (rc == Z_BUF_ERROR) {
      // No progress: with no input left the stream stopped short.
      feed();
      if (!inputLeft() && z.avail_out > 0) return fail("the compressed report is cut short");
      continue;
    }
    if (rc == Z_MEM_ERROR) return fail("the compressed report is too large to inflate: out of memory");
    return fail(fmt::format("the compressed report is damaged: {}", z.msg ? z.msg : "bad data"));
  }
  out.resize(used);
  return out;
}

Result<std::string> reportText(std::string output, std::size_t maxBytes) {
  if (!isGzip(output)) return output;
  auto text = inflateGzip(output, maxBytes);
  if (!text) return std::unexpected(Error::wrap("history report", text.error()));
  return text;
}

}  // namespace brenvik::host
