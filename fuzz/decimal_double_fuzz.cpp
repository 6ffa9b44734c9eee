// decimalToDouble on any text: the same double as std::from_chars, bit for
// bit, and the same failures; nothing read outside the text (the input is
// a buffer of its own size).
#include <charconv>
#include <cstring>
#include <string_view>

#include "fuzz_check.h"
#include "parser/decimal_double.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = brenvik::fuzz::asText(data, size);
  const char* end = text.data() + text.size();
  double expected = 0, actual = 0;
  const bool expectedOk = std::from_chars(text.data(), end, expected).ec == std::errc();
  const bool actualOk = brenvik::parser::decimalToDouble(text.data(), end, actual);
  FUZZ_CHECK(expectedOk == actualOk);
  FUZZ_CHECK(!expectedOk || std::memcmp(&expected, &actual, sizeof expected) == 0);
  return 0;
}
