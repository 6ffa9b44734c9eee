// The input decoder on any bytes, in any split: it decodes without a fault,
// holds nothing once flushed, and gives the same events as one read of the
// same bytes.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "fuzz_check.h"
#include "term/input_decoder.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  using brenvik::term::InputDecoder;
  using brenvik::term::InputEvent;
  // The first byte chooses the read size for the split run.
  const std::size_t step = 1 + data[0] % 7;
  const std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);

  InputDecoder whole;
  std::vector<InputEvent> want = whole.feed(bytes);
  for (auto& e : whole.flush()) want.push_back(e);

  InputDecoder split;
  std::vector<InputEvent> got;
  for (std::size_t pos = 0; pos < bytes.size(); pos += step) {
    for (auto& e : split.feed(bytes.substr(pos, step))) got.push_back(e);
  }
  for (auto& e : split.flush()) got.push_back(e);
  FUZZ_CHECK(got == want);
  FUZZ_CHECK(!split.pending() && !whole.pending());
  return 0;
}
