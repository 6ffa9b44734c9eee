#include "ssh/line_batcher.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace brenvik::ssh {
namespace {

using Batches = std::vector<std::vector<std::string>>;

// Runs chunks through a batcher the way the stream channel does (after each
// feed, batches are cut until none is ready; at the end, finish and cut the
// rest) and checks the accounting as it goes: the bytes counted before a
// batch (those of the batches before it and every skipped line's counted at
// once) reach exactly the start of its first line in the stream, and after
// it at least the end of its last, so a resume from any of these points
// neither repeats nor loses a line; at the end they are the whole stream.
struct BatcherRun {
  Batches batches;
  std::uint64_t skippedLines = 0;
};

BatcherRun runBatcher(LineBatcher& batcher, const std::vector<std::string>& chunks) {
  std::string stream;
  for (const std::string& c : chunks) stream += c;
  BatcherRun run;
  std::uint64_t counted = 0;
  std::size_t pos = 0;  // the end of the last line queued, in the stream
  auto cutAll = [&] {
    for (;;) {
      LineBatcher::Cut cut = batcher.cut(LineBatch());
      run.skippedLines += cut.skippedLines;
      counted += cut.skippedBytesBefore;
      if (cut.lines.empty()) {
        EXPECT_EQ(cut.bytes, 0u);
        return;
      }
      EXPECT_EQ(counted, stream.find(cut.lines[0], pos)) << "before the batch starting with " << cut.lines[0];
      counted += cut.bytes;
      for (std::string_view line : cut.lines) {
        pos = stream.find(line, pos) + line.size();
        const std::size_t lf = stream.find('\n', pos);
        pos = lf == std::string::npos ? stream.size() : lf + 1;
      }
      EXPECT_GE(counted, pos) << "after the batch ending in " << cut.lines.back();
      run.batches.push_back(cut.lines.strings());
    }
  };
  for (const std::string& c : chunks) {
    batcher.feed(c);
    cutAll();
  }
  batcher.finish();
  cutAll();
  EXPECT_EQ(counted, stream.size());
  EXPECT_EQ(batcher.buffered(), 0u);
  return run;
}

TEST(LineBatcher, CutsWholeLinesIntoBatchesAndCountsEveryByte) {
  const std::string longLine(40, 'x');  // over the cases' 16-byte limit
  struct Case {
    const char* name;
    std::size_t batchLines, batchBytes;
    std::vector<std::string> chunks;
    Batches batches;
    std::uint64_t skipped;
  } cases[] = {
      {"a line cut across feeds at a batch's end",
       3,
       1000,
       {"a1\na2\na", "3\na4\n"},
       {{"a1", "a2"}, {"a3", "a4"}},
       0},
      {"a full batch, then the rest", 3, 1000, {"l1\nl2\nl3\nl4\n"}, {{"l1", "l2", "l3"}, {"l4"}}, 0},
      {"the byte limit ends a batch", 100, 5, {"aaa\nbbb\nccc\n"}, {{"aaa", "bbb"}, {"ccc"}}, 0},
      {"crlf across feeds", 3, 1000, {"d1\r", "\nd2\r\n"}, {{"d1", "d2"}}, 0},
      {"a last line without its line feed", 3, 1000, {"e1\ne2"}, {{"e1"}, {"e2"}}, 0},
      {"a long line before a batch's first", 3, 1000, {longLine + "\nb1\n"}, {{"b1"}}, 1},
      {"a long line between a batch's lines", 3, 1000, {"b1\n" + longLine + "\nb2\n"}, {{"b1", "b2"}}, 1},
      {"a long line across feeds after a full batch",
       2,
       1000,
       {"c1\nc2\n" + longLine.substr(0, 20), longLine.substr(20) + "\nc3\n"},
       {{"c1", "c2"}, {"c3"}},
       1},
      {"a long line at the end of a batch, nothing after", 3, 1000, {"f1\n" + longLine + "\n"}, {{"f1"}}, 1},
      {"a long last line without its line feed", 3, 1000, {"g1\n" + longLine}, {{"g1"}}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LineBatcher batcher(16, c.batchLines, c.batchBytes);
    const BatcherRun run = runBatcher(batcher, c.chunks);
    EXPECT_EQ(run.batches, c.batches);
    EXPECT_EQ(run.skippedLines, c.skipped);
  }
}

// At the real sizes: a full batch of short lines, then a line over 1 MiB
// that begins the next batch's feed and is skipped, then more lines.
TEST(LineBatcher, SkipsALineOverOneMebibyteAtABatchBoundary) {
  std::string first;
  for (std::size_t i = 0; i < LineBatcher::kBatchLines; ++i) first += "n" + std::to_string(i) + "\n";
  const std::string huge(LineSplitter::kMaxLine, 'h');  // with its line feed one byte too long
  LineBatcher batcher;
  const BatcherRun run = runBatcher(batcher, {first + huge.substr(0, 1000), huge.substr(1000) + "\nafter\n"});
  ASSERT_EQ(run.batches.size(), 2u);
  EXPECT_EQ(run.batches[0].size(), LineBatcher::kBatchLines);
  EXPECT_EQ(run.batches[1], std::vector<std::string>{"after"});
  EXPECT_EQ(run.skippedLines, 1u);
}

// On a recycler's storage, as the stream channel cuts them: lines of mixed
// lengths around a log line's ~930 bytes, one longer than a whole storage
// among them, fed in 64 KiB reads. Every line comes out once, in order; no
// batch grows its storage but the one that holds the long line alone; and a
// batch ends only where the next line does not fit in what it has left, so
// the storages are used to their end.
TEST(LineBatcher, FillsRecycledStorageWithoutGrowingIt) {
  std::vector<std::string> lines;
  std::string stream;
  for (std::size_t i = 0; i < 3000; ++i) {
    const std::size_t length = i == 1234 ? BatchRecycler::kStorageBytes + 1000 : 200 + (i * 7919) % 1500;
    lines.push_back(std::to_string(i) + ":" + std::string(length, char('a' + i % 26)));
    stream += lines.back() + "\n";
  }
  auto recycler = std::make_shared<BatchRecycler>();
  LineBatcher batcher;
  std::vector<LineBatch> batches;
  LineBatch pending;
  bool haveStorage = false;
  // As the channel delivers: a batch that is not full waits for the next
  // read, and at the end of the stream it goes as it is.
  auto cutAll = [&](bool flush) {
    for (;;) {
      if (!haveStorage) {
        pending = recycler->take();
        haveStorage = true;
      }
      LineBatcher::Cut cut = batcher.cut(std::move(pending));
      pending = std::move(cut.lines);
      if (pending.empty() || (!cut.full && !flush)) return;
      batches.push_back(std::move(pending));
      haveStorage = false;
    }
  };
  for (std::size_t at = 0; at < stream.size(); at += 64 * 1024) {
    batcher.feed(std::string_view(stream).substr(at, 64 * 1024));
    cutAll(false);
  }
  batcher.finish();
  cutAll(true);
  std::vector<std::string> got;
  for (std::size_t i = 0; i < batches.size(); ++i) {
    const LineBatch& b = batches[i];
    for (std::string_view line : b) got.emplace_back(line);
    if (b.size() == 1 && b[0].size() > BatchRecycler::kStorageBytes) continue;  // the long line's own
    EXPECT_EQ(b.textBytes() + LineBatch::kPadding + b.room(), BatchRecycler::kStorageBytes) << "batch " << i;
    if (i + 1 < batches.size() && b.size() < LineBatcher::kBatchLines) {
      EXPECT_GT(batches[i + 1][0].size(), b.room()) << "batch " << i << " ended with room left";
    }
  }
  EXPECT_EQ(got, lines);
}

// The stream channel cuts lines straight from each read's bytes into the
// batch (cut with bytes; feed only for what a pause leaves), where it used to
// feed each read whole and cut from the buffer: over the same reads both must
// give the same cuts, call by call (lines, stream bytes, skipped lines and
// where their bytes count, full or not) and hold the same bytes between
// reads. Reads cut at every byte and at random points, batches full in the
// middle of a read by lines, by bytes and by the room a recycled storage has
// left, CRs at the reads' edges, long lines skipped across reads.
TEST(LineBatcher, CuttingFromTheReadsBytesMatchesFeedingThem) {
  struct Record {
    std::vector<std::string> lines;
    std::uint64_t bytes, skippedLines, skippedBytesBefore;
    bool full;
    bool operator==(const Record&) const = default;
  };
  struct Run {
    std::vector<Record> cuts;
    std::vector<std::size_t> held;
    bool operator==(const Run&) const = default;
  };
  struct Shape {
    const char* name;
    std::size_t maxLine, batchLines, batchBytes;
    bool recycled;
    std::string stream;
  };
  std::mt19937 random(11);
  auto lines = [&](std::size_t count, std::size_t maxLength, std::size_t longEvery, std::size_t longLength) {
    std::string out;
    for (std::size_t i = 0; i < count; ++i) {
      const std::size_t length =
          longEvery > 0 && i % longEvery == longEvery - 1 ? longLength : random() % maxLength;
      out += std::string(length, char('a' + i % 26));
      out += i % 3 == 0 ? "\r\n" : "\n";
    }
    return out;
  };
  const std::vector<Shape> shapes = {
      {"short lines, small batches", 16, 3, 20, false, "a\r\nbb\n\n\r\ncc\r" + lines(60, 12, 7, 40) + "tail"},
      {"long lines among them", 16, 5, 1000, false, lines(80, 18, 0, 0) + "\r"},
      {"on recycled storage, lines that do not fit", 200 * 1024, LineBatcher::kBatchLines,
       LineBatcher::kBatchBytes, true, lines(40, 90 * 1024, 9, 300 * 1024)},
  };
  auto run = [](const Shape& shape, const std::vector<std::string_view>& reads, bool fromBytes) {
    auto recycler = std::make_shared<BatchRecycler>();
    LineBatcher batcher(shape.maxLine, shape.batchLines, shape.batchBytes);
    Run out;
    LineBatch pending;
    bool haveStorage = false;
    // As the channel delivers: a batch that is not full waits for the next
    // read; at the end it goes as it is.
    auto cutAll = [&](std::string_view& bytes, bool flush) {
      for (;;) {
        if (!haveStorage && shape.recycled) pending = recycler->take();
        haveStorage = true;
        LineBatcher::Cut cut =
            fromBytes ? batcher.cut(std::move(pending), bytes) : batcher.cut(std::move(pending));
        out.cuts.push_back(
            {cut.lines.strings(), cut.bytes, cut.skippedLines, cut.skippedBytesBefore, cut.full});
        pending = std::move(cut.lines);
        if (pending.empty() || (!cut.full && !flush)) return;
        pending = LineBatch();
        haveStorage = false;
      }
    };
    for (std::string_view read : reads) {
      if (!fromBytes) batcher.feed(read);
      cutAll(read, false);
      EXPECT_TRUE(!fromBytes || read.empty());
      out.held.push_back(batcher.buffered());
    }
    batcher.finish();
    std::string_view none;
    cutAll(none, true);
    EXPECT_EQ(batcher.buffered(), 0u);
    return out;
  };
  for (const Shape& shape : shapes) {
    const std::string_view stream = shape.stream;
    std::vector<std::pair<std::string, std::vector<std::string_view>>> cuts;
    cuts.push_back({"one read", {stream}});
    if (stream.size() < 10'000) {
      cuts.push_back({"a read per byte", {}});
      for (std::size_t i = 0; i < stream.size(); ++i) cuts.back().second.push_back(stream.substr(i, 1));
    }
    for (int k = 0; k < 12; ++k) {
      cuts.push_back({"random reads " + std::to_string(k), {}});
      const std::size_t most = 1 + stream.size() / 20;
      for (std::size_t at = 0; at < stream.size();) {
        const std::size_t n = std::min<std::size_t>(1 + random() % most, stream.size() - at);
        cuts.back().second.push_back(stream.substr(at, n));
        at += n;
      }
    }
    for (const auto& [name, reads] : cuts) {
      SCOPED_TRACE(std::string(shape.name) + ", " + name);
      const Run fed = run(shape, reads, false);
      const Run cut = run(shape, reads, true);
      EXPECT_EQ(cut, fed);
      EXPECT_GT(fed.cuts.size(), 2u);
    }
  }
}

}  // namespace
}  // namespace brenvik::ssh
