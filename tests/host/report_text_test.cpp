// The history job's output read back: gzip streams made here with zlib
// (one member or several, cut short, damaged, or inflating past the bound)
// and plain output as a host without gzip sends it.

#include <gtest/gtest.h>
#include <zlib.h>

#include <string>
#include <vector>

#include "host/report_text.h"

namespace brenvik::host {
namespace {

// One gzip member of `text`, as gzip -c writes it.
std::string gzipOf(const std::string& text, int level = 1) {
  z_stream z{};
  EXPECT_EQ(deflateInit2(&z, level, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY), Z_OK);
  std::string out(deflateBound(&z, text.size()), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  z.avail_in = static_cast<uInt>(text.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// A report the size of a day's, with the repetition real ones have.
std::string reportOf(int hours) {
  std::string text = "BUCKETS\n";
  for (int h = 0; h < hours; ++h)
    text += std::to_string(1766260800 + h * 3600) + " 1200 987654 1100 50 40 10\n";
  text += "PATHS\n";
  for (int h = 0; h < hours; ++h) {
    for (int p = 0; p < 20; ++p)
      text += std::to_string(1766260800 + h * 3600) + " " + std::to_string(90 - p) + " /p/" +
              std::to_string(p) + "\n";
  }
  return text + "DONE\n";
}

TEST(ReportText, InflatesOneMemberOrSeveralIntoTheWholeText) {
  const std::string a = reportOf(24), b = "BUCKETS\nDONE\n", empty;
  struct Case {
    const char* name;
    std::string stream, text;
  };
  const Case cases[] = {
      {"one member", gzipOf(a), a},
      {"level 6", gzipOf(a, 6), a},
      {"two members, as a cat of gzip files", gzipOf(a) + gzipOf(b), a + b},
      {"an empty member between", gzipOf(b) + gzipOf(empty) + gzipOf(a), b + a},
      {"an empty text", gzipOf(empty), empty},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(isGzip(c.stream));
    auto text = inflateGzip(c.stream, kMaxReportBytes);
    ASSERT_TRUE(text) << text.error().what();
    EXPECT_TRUE(*text == c.text);
    auto report = reportText(c.stream);
    ASSERT_TRUE(report) << report.error().what();
    EXPECT_TRUE(*report == c.text);
  }
}

// Whatever does not start with the magic is the report as it came: a host
// without gzip, the job's failure record, an empty answer.
TEST(ReportText, PlainOutputPassesAsItIs) {
  for (const std::string& plain :
       {reportOf(2), std::string("FAILED cannot read /var/log/x: Permission denied\n"), std::string(),
        std::string("\x1f"), std::string("\x8b\x1f")}) {
    EXPECT_FALSE(isGzip(plain));
    auto text = reportText(plain);
    ASSERT_TRUE(text) << text.error().what();
    EXPECT_EQ(*text, plain);
  }
}

TEST(ReportText, AStreamCutShortIsAnError) {
  const std::string whole = gzipOf(reportOf(48)) + gzipOf("DONE\n");
  const std::size_t first = gzipOf(reportOf(48)).size();
  // In the header, in the deflate data, in the checksum and size at its
  // end, and in the second member.
  for (const std::size_t keep : {std::size_t{2}, std::size_t{9}, std::size_t{200}, first - 5, first - 1,
                                 first + 3, whole.size() - 1}) {
    SCOPED_TRACE(keep);
    auto text = reportText(whole.substr(0, keep));
    ASSERT_FALSE(text);
    EXPECT_EQ(text.error().what(), "history report: the compressed report is cut short");
  }
}

TEST(ReportText, ADamagedStreamIsAnError) {
  const std::string good = gzipOf(reportOf(48));
  struct Case {
    const char* name;
    std::string stream;
  };
  std::string method = good, data = good, checksum = good, length = good;
  method[2] = 7;                      // not deflate
  data[good.size() / 2] ^= 0x55;      // a flipped byte in the blocks
  checksum[good.size() - 6] ^= 0x01;  // the CRC-32
  length[good.size() - 2] ^= 0x01;    // the length mod 2^32
  const Case cases[] = {
      {"header", method},
      {"data", data},
      {"checksum", checksum},
      {"length", length},
      {"text after the end", good + "FAILED x\n"},
      {"zeros after the end", good + std::string(8, '\0')},
      {"one byte after the end", good + "\x1f"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto text = reportText(c.stream);
    ASSERT_FALSE(text);
    EXPECT_EQ(text.error().what().rfind("history report: the compressed report is damaged", 0), 0u)
        << text.error().what();
  }
}

// A stream that inflates past the bound is refused once the bound is
// passed, however small it is: 300 MiB of zeros are a stream of 300 KiB.
TEST(ReportText, MoreTextThanTheBoundIsAnError) {
  const std::string zeros(std::size_t{300} << 20, '\0');
  const std::string bomb = gzipOf(zeros, 9);
  ASSERT_LT(bomb.size(), std::size_t{1} << 20);
  auto text = reportText(bomb);
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error().what(), "history report: the compressed report holds more than 256 MiB of text");

  // Exactly at a bound is whole; a byte more, also in a later member, is not.
  const std::string mib(std::size_t{1} << 20, 'x');
  auto atBound = inflateGzip(gzipOf(mib), mib.size());
  ASSERT_TRUE(atBound) << atBound.error().what();
  EXPECT_EQ(atBound->size(), mib.size());
  for (const std::string& over : {gzipOf(mib + "y"), gzipOf(mib) + gzipOf("y")}) {
    auto past = inflateGzip(over, mib.size());
    ASSERT_FALSE(past);
    EXPECT_EQ(past.error().what(), "the compressed report holds more than 1 MiB of text");
  }
}

}  // namespace
}  // namespace brenvik::host
