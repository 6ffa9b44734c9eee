#include "ssh/line_batcher.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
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

}  // namespace
}  // namespace brenvik::ssh
