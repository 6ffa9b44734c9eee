#include "core/line_batch.h"

#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/line_queue.h"

namespace brenvik {
namespace {

// Lines of every length up to a few kilobytes, empty ones among them, come
// back as they went in, each followed by the padding an in-place parser
// reads, also after the buffer grew under the lines before it.
TEST(LineBatch, HoldsLinesBackToBackWithPaddingAfterEach) {
  LineBatch b;
  std::vector<std::string> want;
  for (std::size_t n : {0, 1, 0, 63, 64, 65, 4000, 2, 0}) {
    want.push_back(std::string(n, char('a' + want.size())));
    b.append(want.back());
    const std::string_view last = b.back();
    // The padding after the last line is there and reads as blanks.
    EXPECT_EQ(std::string_view(last.data() + last.size(), LineBatch::kPadding),
              std::string(LineBatch::kPadding, ' '));
  }
  EXPECT_EQ(b.strings(), want);
  EXPECT_EQ(b.textBytes(), 4195u);
  // The lines lie back to back: the bytes after a line are the next line's.
  EXPECT_EQ(b[4].data(), b[3].data() + b[3].size());
  const LineBatch copy = b;
  EXPECT_EQ(copy, b);
  EXPECT_NE(copy[6].data(), b[6].data());
}

// Storage goes back for reuse only when the batch that holds it is gone: a
// reader's views keep their text however many batches the writer fills
// meanwhile, and the writer's next batch then reuses the storage.
TEST(LineBatch, StorageIsReusedOnlyAfterItsBatchIsGone) {
  LineQueue q(1000);
  LineBatch first = q.spareBatch().value();
  first.append("first line");
  first.append("second line");
  ASSERT_TRUE(q.tryPush(first));
  std::vector<LineBatch> held = q.popBatch(10);
  ASSERT_EQ(held.size(), 1u);
  const std::string_view view = held[0][1];
  const char* storage = held[0][0].data();
  for (int i = 0; i < 100; ++i) {
    LineBatch other = q.spareBatch().value();
    other.append("other line " + std::to_string(i));
    EXPECT_NE(other[0].data(), storage);
    ASSERT_TRUE(q.tryPush(other));
    q.popBatch(10);  // finished with at once: its storage is the one reused
  }
  EXPECT_EQ(view, "second line");
  EXPECT_EQ(q.recycler().spares(), 1u);

  held.clear();
  EXPECT_EQ(q.recycler().spares(), 2u);
  LineBatch next = q.spareBatch().value();
  next.append("reused");
  LineBatch after = q.spareBatch().value();
  after.append("reused too");
  // Both stored lines sit on storage that was used before, one of them the
  // first batch's.
  EXPECT_TRUE(next[0].data() == storage || after[0].data() == storage);
  EXPECT_EQ(q.recycler().spares(), 0u);
}

// Storage grown by one long line is not kept, and the spares are bounded.
TEST(LineBatch, RecyclerKeepsFewAndSmallSpares) {
  auto recycler = std::make_shared<BatchRecycler>();
  {
    LineBatch big = recycler->take();
    big.append(std::string(BatchRecycler::kMaxKeptBytes + 1, 'x'));
  }
  EXPECT_EQ(recycler->spares(), 0u);
  {
    std::vector<LineBatch> many;
    for (std::size_t i = 0; i < BatchRecycler::kMaxSpares + 5; ++i) many.push_back(recycler->take());
  }
  EXPECT_EQ(recycler->spares(), BatchRecycler::kMaxSpares);
}

// A recycler's storages are all of one size: a batch says how much more it
// takes without growing (room), a line of exactly that size does not move
// its lines, and after a burst of many batches at once the storages kept
// are kMaxSpares of that size (the one grown by a long line is dropped). A
// steady writer after that makes no storage: it runs on the kept ones.
TEST(LineBatch, RecyclerStoragesAreOfOneSizeAndBoundedAfterABurst) {
  auto recycler = std::make_shared<BatchRecycler>();
  {
    LineBatch b = recycler->take();
    EXPECT_EQ(b.room(), BatchRecycler::kStorageBytes - LineBatch::kPadding);
    b.append("first");
    const char* at = b[0].data();
    ASSERT_EQ(b.room(), BatchRecycler::kStorageBytes - LineBatch::kPadding - 5);
    b.append(std::string(b.room(), 'f'));
    EXPECT_EQ(b.room(), 0u);
    EXPECT_EQ(b[0].data(), at);
    EXPECT_EQ(b.back(), std::string(BatchRecycler::kStorageBytes - LineBatch::kPadding - 5, 'f'));
  }
  EXPECT_EQ(LineBatch().room(), std::numeric_limits<std::size_t>::max());  // a batch of its own grows
  {
    std::vector<LineBatch> burst;
    for (std::size_t i = 0; i < 3 * BatchRecycler::kMaxSpares; ++i) {
      burst.push_back(recycler->take());
      burst.back().append(std::string(900, 'x'));
    }
    burst[5].append(std::string(BatchRecycler::kStorageBytes, 'y'));  // past its room: it grows
  }
  EXPECT_EQ(recycler->spares(), BatchRecycler::kMaxSpares);
  EXPECT_EQ(recycler->spareBytes(), BatchRecycler::kMaxSpares * BatchRecycler::kStorageBytes);
  const std::size_t made = recycler->made();
  for (int round = 0; round < 100; ++round) {
    std::vector<LineBatch> inFlight;
    for (int i = 0; i < 4; ++i) {
      inFlight.push_back(recycler->take());
      while (inFlight.back().room() >= 931) inFlight.back().append(std::string(931, 'l'));
    }
  }
  EXPECT_EQ(recycler->made(), made);
  EXPECT_EQ(recycler->spareBytes(), BatchRecycler::kMaxSpares * BatchRecycler::kStorageBytes);
}

// A pool hands out at most its limit, refuses then, and says so once a
// quarter of it is back (not at the first storage, not again until the next
// refusal); a storage grown by a long line is dropped and counts as back.
TEST(LineBatch, APoolRefusesWhileAllAreOutAndSaysOnceAQuarterIsBack) {
  auto pool = std::make_shared<BatchRecycler>(8);
  int words = 0;
  pool->setOnFree([&] { ++words; });
  std::vector<LineBatch> out;
  for (int i = 0; i < 8; ++i) out.push_back(pool->tryTake().value());
  EXPECT_EQ(pool->out(), 8u);
  EXPECT_FALSE(pool->tryTake());
  out.pop_back();
  EXPECT_EQ(words, 0);  // one of eight back: the writer waits on
  out.back().append(std::string(BatchRecycler::kStorageBytes + 1, 'g'));
  out.pop_back();
  EXPECT_EQ(words, 1);  // two back, the grown one among them
  out.pop_back();
  EXPECT_EQ(words, 1);  // no refusal since
  EXPECT_EQ(pool->out(), 5u);
  EXPECT_EQ(pool->spares(), 2u);  // the grown one was not kept
  for (int i = 0; i < 3; ++i) out.push_back(pool->tryTake().value());
  EXPECT_EQ(pool->made(), 9u);  // one made anew for the dropped one
  EXPECT_FALSE(pool->tryTake());
  out.clear();
  EXPECT_EQ(words, 2);
  EXPECT_EQ(pool->out(), 0u);
  EXPECT_EQ(pool->peakOut(), 8u);
  EXPECT_EQ(pool->spares(), 8u);  // a pool keeps all it made but the dropped one
}

}  // namespace
}  // namespace brenvik
