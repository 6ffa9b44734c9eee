// libFuzzer entry for the input decoder: any bytes, in any split, must
// decode without a fault, keep at most one sequence pending, and give the
// same events as one read of the same bytes.
//   clang++ -std=c++20 -fsanitize=fuzzer,address -Isrc \
//     tests/term/input_decoder_fuzz.cpp src/term/input_decoder.cpp -o input_decoder_fuzz
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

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
  if (got != want || split.pending()) std::abort();
  return 0;
}
