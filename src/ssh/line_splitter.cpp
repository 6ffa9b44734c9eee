/*
 * Cuts lines out of a buffer, or straight out of the caller's bytes when a line lies whole in
 * them. Fed bytes collect in buf_, and handing out a line only moves start_ forward, so the views
 * stay usable until the buffer is next changed. A line over the limit sets one of two flags: one
 * stops all output, the other makes later calls drop bytes up to the line feed, across feeds if
 * need be.
 */
#include "ssh/line_splitter.h"

#include <cstring>

namespace brenvik::ssh {

void LineSplitter::compact() {
  // Drop what was handed out already before the buffer grows.
  if (start_ > 0 && (start_ == buf_.size() || start_ >= buf_.size() / 2)) {
    buf_.erase(0, start_);
    start_ = 0;
  }
}

void LineSplitter::feed(std::string_view bytes) {
  if (tooLong_ || bytes.empty()) return;
  compact();
  buf_.append(bytes);
}

bool LineSplitter::skipLine() {
  const size_t avail = buf_.size() - start_;
  const char* base = buf_.data() + start_;
  const void* lf = std::memchr(base, '\n', avail);
  if (lf == nullptr) {
    // The part seen so far is dropped at once, so a long line does not pile up in memory while its
    // line feed is awaited.
    skippingBytes_ += avail;
    start_ = buf_.size();
    scanned_ = 0;
    if (!finished_) return false;
  } else {
    const size_t len = static_cast<const char*>(lf) - base + 1;
    skippingBytes_ += len;
    start_ += len;
    scanned_ = 0;
  }
  endSkip();
  // At the end of the stream the skip is counted, but false tells nextView that nothing follows.
  return lf != nullptr;
}

void LineSplitter::endSkip() {
  skipping_ = false;
  ++skipped_.lines;
  // Bytes reach skipped_ only together with their finished line, so takeSkipped never reports half
  // of one.
  skipped_.bytes += std::exchange(skippingBytes_, 0);
}

void LineSplitter::passLimit() { (longLines_ == LongLines::kEnd ? tooLong_ : skipping_) = true; }

std::optional<std::string> LineSplitter::next() {
  if (std::optional<std::string_view> line = nextView()) return std::string(*line);
  return std::nullopt;
}

std::optional<std::string_view> LineSplitter::nextView() {
  lastFromBytes_ = false;
  if (tooLong_) return std::nullopt;
  if (skipping_ && !skipLine()) return std::nullopt;
  const size_t avail = buf_.size() - start_;
  const char* base = buf_.data() + start_;
  // Bytes searched by an earlier call are passed over, so a line arriving in many small feeds is
  // not scanned from its start each time.
  const void* lf = avail > scanned_ ? std::memchr(base + scanned_, '\n', avail - scanned_) : nullptr;
  if (lf == nullptr) {
    scanned_ = avail;
    // Without its line feed the line already fills the whole limit.
    if (avail >= maxLine_) return overLimit();
    // With avail at 0 a stream that ended in a line feed gives no extra empty line, and the final
    // line comes out once.
    if (!finished_ || avail == 0) return std::nullopt;
    std::string_view last(base, avail);
    lastStart_ = start_;
    start_ = buf_.size();
    scanned_ = 0;
    lastLineBytes_ = avail;
    return last;
  }
  const size_t len = static_cast<const char*>(lf) - base;
  // The line feed counts: with a limit of 10, nine bytes and their line feed fit, ten do not.
  // start_ has not moved yet, so a skip counts the line from its first byte.
  if (len + 1 > maxLine_) return overLimit();
  // For "abc\r\n" len is 4, keep is 3 and lastLineBytes_ becomes 5.
  const size_t keep = (len > 0 && base[len - 1] == '\r') ? len - 1 : len;
  std::string_view line(base, keep);
  lastStart_ = start_;
  start_ += len + 1;
  scanned_ = 0;
  lastLineBytes_ = len + 1;
  return line;
}

void LineSplitter::keep(std::string_view head) {
  compact();  // the buffer is empty: this only rewinds it
  buf_.append(head);
  scanned_ = buf_.size() - start_;
}

bool LineSplitter::skipLineIn(std::string_view& bytes) {
  const void* lf = bytes.empty() ? nullptr : std::memchr(bytes.data(), '\n', bytes.size());
  const size_t len = lf == nullptr ? bytes.size() : static_cast<const char*>(lf) - bytes.data() + 1;
  skippingBytes_ += len;
  bytes.remove_prefix(len);
  if (lf == nullptr && !finished_) return false;
  endSkip();
  return lf != nullptr;
}

std::optional<std::string_view> LineSplitter::nextViewFrom(std::string_view& bytes) {
  for (;;) {
    if (tooLong_) {
      bytes = {};  // no more lines come out: the bytes go
      return std::nullopt;
    }
    if (buf_.size() > start_) {
      // Lines the buffer holds come first; then its last line's beginning
      // takes bytes up to its line feed.
      if (std::optional<std::string_view> line = nextView()) return line;
      if (tooLong_ || buf_.size() == start_) continue;  // the end, or a skip took the buffer
      if (bytes.empty()) return std::nullopt;
      const void* lf = std::memchr(bytes.data(), '\n', bytes.size());
      const size_t take = lf == nullptr ? bytes.size() : static_cast<const char*>(lf) - bytes.data() + 1;
      // Only bytes through the line feed are copied: with "ab" buffered and "c\nde\n" given, "c\n"
      // completes "abc", and "de" is later viewed in place.
      feed(bytes.substr(0, take));
      bytes.remove_prefix(take);
      continue;
    }
    if (skipping_) {
      if (!skipLineIn(bytes)) return std::nullopt;
      continue;
    }
    if (bytes.empty()) return nextView();  // a line the end left, or none
    const char* base = bytes.data();
    const void* lf = std::memchr(base, '\n', bytes.size());
    if (lf == nullptr) {
      if (bytes.size() >= maxLine_ && !finished_) {
        passLimit();  // already past the limit without its line feed
        continue;
      }
      keep(bytes);
      bytes = {};
      return nextView();
    }
    const size_t len = static_cast<const char*>(lf) - base;
    if (len + 1 > maxLine_) {
      // Nothing is taken from bytes here, so the next pass skips and counts the whole line, or
      // discards everything under kEnd.
      passLimit();
      continue;
    }
    const size_t keepLen = (len > 0 && base[len - 1] == '\r') ? len - 1 : len;
    bytes.remove_prefix(len + 1);
    // unreadFrom steps back by this length, which therefore includes the line feed and any dropped
    // carriage return.
    lastLineBytes_ = len + 1;
    lastFromBytes_ = true;
    return std::string_view(base, keepLen);
  }
}

std::optional<std::string_view> LineSplitter::overLimit() {
  passLimit();
  // Under kSkip, nextView first drops the long line and then looks for the one after it.
  return tooLong_ ? std::nullopt : nextView();
}

}  // namespace brenvik::ssh
