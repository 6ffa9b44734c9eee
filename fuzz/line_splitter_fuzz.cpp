// LineSplitter over any stream, fed in pieces of a size the first byte
// picks, with a small line limit so that the too-long path is reached. The
// lines it gives match a plain split of the whole stream (line feeds cut,
// one carriage return before a line feed dropped, the unterminated tail
// last) until the first line that does not fit, after which none comes;
// so do the lines it cuts from the pieces themselves (nextViewFrom).
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_check.h"
#include "ssh/line_splitter.h"

namespace {

struct Split {
  std::vector<std::string> lines;
  bool tooLong = false;
};

Split reference(std::string_view stream, std::size_t maxLine) {
  Split out;
  std::size_t pos = 0;
  while (pos < stream.size()) {
    const std::size_t nl = stream.find('\n', pos);
    const std::size_t len = (nl == std::string_view::npos ? stream.size() : nl) - pos;
    // A line and its line feed must fit; an unterminated tail must stay under the limit.
    if (nl == std::string_view::npos ? len >= maxLine : len + 1 > maxLine) {
      out.tooLong = true;
      break;
    }
    std::string line(stream.substr(pos, len));
    if (nl != std::string_view::npos && !line.empty() && line.back() == '\r') line.pop_back();
    out.lines.push_back(std::move(line));
    if (nl == std::string_view::npos) break;
    pos = nl + 1;
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  brenvik::fuzz::InputCutter in(brenvik::fuzz::asText(data, size));
  const std::size_t step = 1 + in.byte() % 16;
  const std::size_t maxLine = 1 + in.byte() % 64;
  const std::string_view stream = in.rest();

  brenvik::ssh::LineSplitter splitter(maxLine);
  Split got;
  for (std::size_t pos = 0; pos < stream.size(); pos += step) {
    splitter.feed(stream.substr(pos, step));
    while (auto line = splitter.next()) got.lines.push_back(std::move(*line));
  }
  splitter.finish();
  while (auto line = splitter.next()) got.lines.push_back(std::move(*line));
  got.tooLong = splitter.tooLong();

  brenvik::ssh::LineSplitter direct(maxLine);
  Split cut;
  for (std::size_t pos = 0; pos < stream.size(); pos += step) {
    std::string_view bytes = stream.substr(pos, step);
    while (auto line = direct.nextViewFrom(bytes)) cut.lines.emplace_back(*line);
    FUZZ_CHECK(bytes.empty());
  }
  direct.finish();
  std::string_view none;
  while (auto line = direct.nextViewFrom(none)) cut.lines.emplace_back(*line);
  cut.tooLong = direct.tooLong();

  const Split want = reference(stream, maxLine);
  FUZZ_CHECK(got.tooLong == want.tooLong);
  FUZZ_CHECK(got.lines == want.lines);
  if (!got.tooLong) FUZZ_CHECK(splitter.buffered() == 0);
  FUZZ_CHECK(cut.tooLong == want.tooLong);
  FUZZ_CHECK(cut.lines == want.lines);
  if (!cut.tooLong) FUZZ_CHECK(direct.buffered() == 0);
  return 0;
}
