#include "ssh/line_batcher.h"

#include <optional>
#include <utility>

namespace brenvik::ssh {

template <class Next, class Unread>
LineBatcher::Cut LineBatcher::cutLines(LineBatch into, Next&& next, Unread&& unread) {
  Cut cut{std::move(into), 0, 0, 0, false};
  for (;;) {
    if (cut.lines.size() >= batchLines_ || cut.lines.textBytes() >= batchBytes_) {
      cut.full = true;
      break;
    }
    std::optional<std::string_view> line = next();
    const LineSplitter::Skipped skipped = splitter_.takeSkipped();
    // Skipped lines come before the line cut with them: before the batch,
    // or among its lines.
    cut.skippedLines += skipped.lines;
    (cut.lines.empty() ? cut.skippedBytesBefore : cut.bytes) += skipped.bytes;
    if (!line) break;
    // A line that would grow the batch's storage starts the next batch
    // (one longer than a whole storage gets a batch of its own).
    if (!cut.lines.empty() && line->size() > cut.lines.room()) {
      unread();
      cut.full = true;
      break;
    }
    cut.lines.append(*line);
    cut.bytes += splitter_.lastLineBytes();
  }
  return cut;
}

LineBatcher::Cut LineBatcher::cut(LineBatch into) {
  return cutLines(
      std::move(into), [this] { return splitter_.nextView(); }, [this] { splitter_.unread(); });
}

LineBatcher::Cut LineBatcher::cut(LineBatch into, std::string_view& bytes) {
  return cutLines(
      std::move(into), [&] { return splitter_.nextViewFrom(bytes); }, [&] { splitter_.unreadFrom(bytes); });
}

}  // namespace brenvik::ssh
