#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <utility>

#include "core/line_batch.h"
#include "ssh/line_splitter.h"

namespace brenvik::ssh {

// Cuts a stream's bytes into batches of lines for the line queue (the line
// rules and the skipping of long lines are LineSplitter's) and says which
// stream bytes each batch stands for, so that a count of consumed bytes
// moves exactly with the lines queued. A batch ends at batchLines lines,
// once its text reaches batchBytes, or before a line that does not fit in
// the room its storage has left (LineBatch::room), so that a batch on a
// recycler's storage never grows it; a line cut across two feeds lands
// whole in one batch.
class LineBatcher {
 public:
  static constexpr std::size_t kBatchLines = BatchRecycler::kStorageLines;
  static constexpr std::size_t kBatchBytes = BatchRecycler::kStorageBytes;

  struct Cut {
    LineBatch lines;
    // Stream bytes the lines stand for (line feeds and dropped carriage
    // returns included), with those of lines skipped between them: they
    // count once the batch is queued.
    std::uint64_t bytes = 0;
    // Lines skipped for their length while cutting, and the bytes of those
    // that came before the batch's first line: they count at once.
    std::uint64_t skippedLines = 0;
    std::uint64_t skippedBytesBefore = 0;
    // The batch reached a limit and takes no more lines; else the buffered
    // lines ran out first.
    bool full = false;
  };

  explicit LineBatcher(std::size_t maxLine = LineSplitter::kMaxLine, std::size_t batchLines = kBatchLines,
                       std::size_t batchBytes = kBatchBytes)
      : splitter_(maxLine, LineSplitter::LongLines::kSkip),
        batchLines_(batchLines),
        batchBytes_(batchBytes) {}

  void feed(std::string_view bytes) { splitter_.feed(bytes); }
  // Bytes a reader writes in place (LineSplitter::feedFrom).
  template <class Fill>
  int feedFrom(std::size_t max, Fill&& fill) {
    return splitter_.feedFrom(max, std::forward<Fill>(fill));
  }
  // The end of the stream: what follows the last line feed is a last line.
  void finish() { splitter_.finish(); }

  // Appends the next lines to into (an empty batch, recycled storage from the
  // queue) and hands it back with their accounting; the batch is empty when
  // no whole line is buffered (skipped lines may still be counted).
  Cut cut(LineBatch into);
  // The same over what is buffered followed by bytes, the stream's next
  // ones (LineSplitter::nextViewFrom): a line that lies whole in bytes is
  // copied once, straight into the batch. bytes keeps what a full batch left
  // (for the next batch, or for feed when none comes now); a batch that is
  // not full took all of them.
  Cut cut(LineBatch into, std::string_view& bytes);

  // Bytes held that are not yet cut into a batch.
  std::size_t buffered() const { return splitter_.buffered(); }

 private:
  // The cut over the lines next() gives; unread() hands the last one back.
  template <class Next, class Unread>
  Cut cutLines(LineBatch into, Next&& next, Unread&& unread);

  LineSplitter splitter_;
  const std::size_t batchLines_;
  const std::size_t batchBytes_;
};

}  // namespace brenvik::ssh
