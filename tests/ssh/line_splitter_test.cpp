#include "ssh/line_splitter.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace brenvik::ssh {
namespace {

std::vector<std::string> drain(LineSplitter& s) {
  std::vector<std::string> out;
  while (auto line = s.next()) out.push_back(*line);
  return out;
}

TEST(LineSplitter, CutsAtLineFeedsWhateverTheChunks) {
  struct Case {
    const char* name;
    std::vector<std::string> chunks;
    std::vector<std::string> lines;  // after the end of the stream
  } cases[] = {
      {"plain", {"a\nb\n"}, {"a", "b"}},
      {"crlf", {"a\r\nb\r\n"}, {"a", "b"}},
      {"only one cr dropped", {"a\r\r\n"}, {"a\r"}},
      {"inner cr kept", {"a\rb\n"}, {"a\rb"}},
      {"empty lines", {"\n\r\n\n"}, {"", "", ""}},
      {"final line without lf", {"a\nlast"}, {"a", "last"}},
      {"split across chunks", {"ab", "c\r", "\nd", "e\n"}, {"abc", "de"}},
      {"nothing", {}, {}},
  };
  // Each chunk fed, or read in place (more room offered than it fills).
  for (const bool inPlace : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (inPlace ? ", read in place" : ", fed"));
      LineSplitter s;
      std::vector<std::string> got;
      for (const std::string& chunk : c.chunks) {
        if (inPlace) {
          const int n = s.feedFrom(chunk.size() + 7, [&](char* to, size_t max) {
            EXPECT_EQ(max, chunk.size() + 7);
            std::memcpy(to, chunk.data(), chunk.size());
            return static_cast<int>(chunk.size());
          });
          EXPECT_EQ(n, static_cast<int>(chunk.size()));
        } else {
          s.feed(chunk);
        }
        for (auto& l : drain(s)) got.push_back(l);
      }
      s.finish();
      for (auto& l : drain(s)) got.push_back(l);
      EXPECT_EQ(got, c.lines);
    }
  }
}

// A read in place that fails passes its status back and adds nothing.
TEST(LineSplitter, AFailedReadInPlaceAddsNothing) {
  LineSplitter s;
  s.feed("par");
  EXPECT_EQ(s.feedFrom(100,
                       [](char* to, size_t) {
                         std::memcpy(to, "garbage", 7);
                         return -1;
                       }),
            -1);
  EXPECT_EQ(s.buffered(), 3u);
  s.feed("tial\n");
  EXPECT_EQ(drain(s), std::vector<std::string>{"partial"});
}

TEST(LineSplitter, HoldsAnUnterminatedLineUntilTheEnd) {
  LineSplitter s;
  s.feed("partial");
  EXPECT_FALSE(s.next());
  EXPECT_EQ(s.buffered(), 7u);
  s.feed(" line\n");
  EXPECT_EQ(s.next(), "partial line");
  EXPECT_EQ(s.buffered(), 0u);
}

TEST(LineSplitter, ALineMustFitWithItsLineFeedInOneMebibyte) {
  const size_t max = LineSplitter::kMaxLine;
  {
    LineSplitter s;
    s.feed(std::string(max - 1, 'a'));
    EXPECT_FALSE(s.next());
    s.feed("\nnext\n");
    auto line = s.next();
    ASSERT_TRUE(line);
    EXPECT_EQ(line->size(), max - 1);
    EXPECT_EQ(s.next(), "next");
  }
  {
    // The limit counts the carriage return too.
    LineSplitter s;
    s.feed(std::string(max - 1, 'a') + "\r\n");
    EXPECT_FALSE(s.next());
    EXPECT_TRUE(s.tooLong());
  }
  {
    // Known too long before its line feed comes; nothing after it is read.
    LineSplitter s;
    s.feed(std::string(max, 'b'));
    EXPECT_FALSE(s.next());
    EXPECT_TRUE(s.tooLong());
    s.feed("\nafter\n");
    s.finish();
    EXPECT_FALSE(s.next());
  }
  {
    // Lines before the long one still come out.
    LineSplitter s;
    s.feed("ok\n" + std::string(max, 'c') + "\n");
    EXPECT_EQ(s.next(), "ok");
    EXPECT_FALSE(s.next());
    EXPECT_TRUE(s.tooLong());
  }
}

// Skip mode: a line over the limit is dropped up to its line feed and
// counted with its bytes; every byte of the stream is accounted for, by a
// line handed out or by a skipped one.
TEST(LineSplitter, SkipsLongLinesAndAccountsForEveryByte) {
  constexpr size_t kMax = 8;
  struct Case {
    const char* name;
    std::vector<std::string> chunks;
    std::vector<std::string> lines;
    std::uint64_t skipped;
  } cases[] = {
      {"fits with its lf", {"1234567\n"}, {"1234567"}, 0},
      {"one byte over", {"12345678\nok\n"}, {"ok"}, 1},
      {"cr counts", {"123456\r\r\nok\n"}, {"ok"}, 1},
      {"known long before its lf", {"123456789", "abc", "def\nok\n"}, {"ok"}, 1},
      {"two in a row", {"123456789\n123456789\nok"}, {"ok"}, 2},
      {"lines around it", {"a\n", "123456789012\n", "b\n"}, {"a", "b"}, 1},
      {"long last line without lf", {"a\n123456789"}, {"a"}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LineSplitter s(kMax, LineSplitter::LongLines::kSkip);
    std::vector<std::string> got;
    std::uint64_t skipped = 0;
    std::uint64_t accounted = 0;
    std::uint64_t total = 0;
    auto take = [&] {
      while (true) {
        std::optional<std::string> line = s.next();
        const LineSplitter::Skipped sk = s.takeSkipped();
        skipped += sk.lines;
        accounted += sk.bytes;
        if (!line) break;
        accounted += s.lastLineBytes();
        got.push_back(*line);
      }
    };
    for (const std::string& chunk : c.chunks) {
      total += chunk.size();
      s.feed(chunk);
      take();
    }
    s.finish();
    take();
    EXPECT_EQ(got, c.lines);
    EXPECT_EQ(skipped, c.skipped);
    EXPECT_EQ(accounted, total);
    EXPECT_FALSE(s.tooLong());
    EXPECT_EQ(s.buffered(), 0u);
  }
}

// A line handed back comes out again, once: after a skipped long line the
// skip is not repeated or counted twice, and the final line without its
// line feed comes back too.
TEST(LineSplitter, AnUnreadLineComesOutAgain) {
  LineSplitter s(16, LineSplitter::LongLines::kSkip);
  s.feed("a\n" + std::string(40, 'x') + "\nb\nlast");
  s.finish();
  std::vector<std::string> got;
  for (int i = 0; i < 6; ++i) {
    const std::optional<std::string_view> line = s.nextView();
    if (!line) break;
    got.emplace_back(*line);
    if (i % 2 == 0) s.unread();
  }
  EXPECT_EQ(got, (std::vector<std::string>{"a", "a", "b", "b", "last", "last"}));
  EXPECT_FALSE(s.nextView());
  EXPECT_EQ(s.takeSkipped().lines, 1u);
}

// Lines taken from the caller's bytes (nextViewFrom) against the same stream
// fed whole pieces at a time (feed, nextView), both limits, over cuts at
// every byte and at random points: the same lines, the same skips with the
// same bytes, each line's stream bytes, the same end for a line too long,
// and the same bytes held between pieces.
TEST(LineSplitter, LinesFromTheCallersBytesMatchFedOnes) {
  constexpr size_t kMax = 16;
  const std::string streams[] = {
      "a\nbb\r\nccc\n\n\r\nlast",
      "cr at the edge\r\n\r\r\n\r",
      "fits 15 bytes.\n" + std::string(15, 'e') + "\r\n" + std::string(16, 'x') + "\nok\n",
      std::string(40, 'l') + "\n" + std::string(17, 'm') + "\r\nafter\n" + std::string(33, 't'),
      "one\ntwo\n" + std::string(16, 'u') + "tail without its line feed",
      "",
  };
  struct Record {
    std::vector<std::string> lines;
    std::vector<std::uint64_t> lineBytes, skippedLines, skippedBytes, held;
    bool tooLong = false;
    bool operator==(const Record&) const = default;
  };
  auto run = [&](const std::vector<std::string_view>& pieces, LineSplitter::LongLines mode, bool fromBytes) {
    LineSplitter s(kMax, mode);
    Record r;
    auto take = [&](std::string_view* bytes) {
      for (;;) {
        std::optional<std::string_view> line = bytes ? s.nextViewFrom(*bytes) : s.nextView();
        const LineSplitter::Skipped sk = s.takeSkipped();
        r.skippedLines.push_back(sk.lines);
        r.skippedBytes.push_back(sk.bytes);
        if (!line) break;
        r.lines.emplace_back(*line);
        r.lineBytes.push_back(s.lastLineBytes());
      }
      if (bytes) {
        EXPECT_TRUE(bytes->empty());
      }
    };
    for (std::string_view piece : pieces) {
      if (fromBytes) {
        take(&piece);
      } else {
        s.feed(piece);
        take(nullptr);
      }
      if (!s.tooLong()) r.held.push_back(s.buffered());  // past the end the bytes just go
    }
    s.finish();
    std::string_view none;
    take(fromBytes ? &none : nullptr);
    r.tooLong = s.tooLong();
    return r;
  };
  std::mt19937 random(7);
  for (const LineSplitter::LongLines mode : {LineSplitter::LongLines::kSkip, LineSplitter::LongLines::kEnd}) {
    for (const std::string& stream : streams) {
      std::vector<std::vector<std::string_view>> cuts;
      cuts.push_back({stream});
      cuts.emplace_back();
      for (size_t i = 0; i < stream.size(); ++i) cuts.back().push_back(std::string_view(stream).substr(i, 1));
      for (int k = 0; k < 20; ++k) {
        cuts.emplace_back();
        for (size_t at = 0; at < stream.size();) {
          const size_t n = std::min<size_t>(1 + random() % 24, stream.size() - at);
          cuts.back().push_back(std::string_view(stream).substr(at, n));
          at += n;
        }
      }
      for (size_t c = 0; c < cuts.size(); ++c) {
        SCOPED_TRACE(::testing::Message() << "stream \"" << stream << "\", cut " << c << ", "
                                          << (mode == LineSplitter::LongLines::kSkip ? "skip" : "end"));
        EXPECT_EQ(run(cuts[c], mode, true), run(cuts[c], mode, false));
      }
    }
  }
}

// A line that lies whole in the bytes is handed out where it lies, with no
// copy; a line cut across two calls comes out of the buffer, whole, and a
// line handed back comes out again from where it was.
TEST(LineSplitter, ALineWholeInTheBytesIsNotCopied) {
  LineSplitter s;
  const std::string first = "one\r\ntwo\nth";
  std::string_view bytes = first;
  std::optional<std::string_view> line = s.nextViewFrom(bytes);
  ASSERT_EQ(line, "one");
  EXPECT_EQ(line->data(), first.data());
  EXPECT_EQ(s.lastLineBytes(), 5u);
  line = s.nextViewFrom(bytes);
  ASSERT_EQ(line, "two");
  EXPECT_EQ(line->data(), first.data() + 5);
  s.unreadFrom(bytes);
  EXPECT_EQ(bytes, "two\nth");
  EXPECT_EQ(s.nextViewFrom(bytes), "two");
  EXPECT_EQ(s.buffered(), 0u);
  EXPECT_FALSE(s.nextViewFrom(bytes));
  EXPECT_TRUE(bytes.empty());
  EXPECT_EQ(s.buffered(), 2u);  // "th" waits for the rest of its line

  const std::string second = "ree\nfour\n";
  bytes = second;
  line = s.nextViewFrom(bytes);
  ASSERT_EQ(line, "three");
  EXPECT_EQ(bytes, "four\n");
  s.unreadFrom(bytes);  // back into the buffer, where it came from
  EXPECT_EQ(bytes, "four\n");
  EXPECT_EQ(s.nextViewFrom(bytes), "three");
  line = s.nextViewFrom(bytes);
  ASSERT_EQ(line, "four");
  EXPECT_EQ(line->data(), second.data() + 4);
}

}  // namespace
}  // namespace brenvik::ssh
