#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace brenvik::ssh {

// Cuts a byte stream into lines: a line feed ends a line and is not part of
// it, one carriage return right before it is dropped, and what follows the
// last line feed comes out as a final line when the stream ends. A line has
// to fit, with its line feed, in maxLine bytes; a longer one either ends the
// stream (LongLines::kEnd) or is dropped up to its line feed and counted
// (LongLines::kSkip).
class LineSplitter {
 public:
  static constexpr size_t kMaxLine = 1 << 20;
  enum class LongLines { kEnd, kSkip };

  // Lines dropped for their length since the last takeSkipped().
  struct Skipped {
    std::uint64_t lines = 0;
    std::uint64_t bytes = 0;  // their bytes, line feeds included
  };

  explicit LineSplitter(size_t maxLine = kMaxLine, LongLines longLines = LongLines::kEnd)
      : maxLine_(maxLine), longLines_(longLines) {}

  // Appends bytes from the stream.
  void feed(std::string_view bytes);
  // Appends what fill(to, max) writes in place, up to max bytes: it returns
  // how many it wrote, or a negative status, which is passed back. Bytes
  // read into the buffer itself, without a copy of the caller's own.
  template <class Fill>
  int feedFrom(size_t max, Fill&& fill);

  // The next complete line, if one is buffered. Call finish() first to also
  // get the final unterminated line.
  std::optional<std::string> next();
  // The same line as a view into the splitter's buffer, valid until the next
  // call of feed, next or nextView: no copy for a caller that copies it on.
  std::optional<std::string_view> nextView();
  // The next line of the buffered bytes followed by bytes, the stream's next
  // ones, which are taken from the front of bytes as far as lines are handed
  // out: a line that lies whole in bytes comes out as a view into them, with
  // no copy; only a line cut across two calls (or held back by a pause) goes
  // through the buffer. When no whole line is left, the rest of bytes (the
  // beginning of a line) is kept in the buffer and bytes ends empty; a line
  // being skipped is dropped from bytes without a copy.
  std::optional<std::string_view> nextViewFrom(std::string_view& bytes);
  // Hands the line nextView or next returned last back: the next call
  // returns it again. Only right after that call (no feed between).
  void unread() {
    start_ = lastStart_;
    scanned_ = 0;
  }
  // The same for the line nextViewFrom(bytes) returned last: a line that
  // came from bytes goes back to their front.
  void unreadFrom(std::string_view& bytes) {
    if (!lastFromBytes_) return unread();
    bytes = std::string_view(bytes.data() - lastLineBytes_, bytes.size() + lastLineBytes_);
  }

  // Marks the end of the stream: buffered text without a line feed becomes
  // the final line.
  void finish() { finished_ = true; }

  // True once a line has grown past the limit (kEnd): no more lines come out.
  bool tooLong() const { return tooLong_; }

  // Bytes of the stream the last line from next() took: the line, its
  // carriage return and its line feed.
  size_t lastLineBytes() const { return lastLineBytes_; }

  // The lines skipped (kSkip) since the last call; they came before the
  // line next() returns after them.
  Skipped takeSkipped() { return std::exchange(skipped_, Skipped{}); }

  // Bytes held that are not yet handed out as lines.
  size_t buffered() const { return buf_.size() - start_; }

 private:
  // Drops what was handed out already when it is half the buffer or more.
  void compact();
  // Drops the line being skipped as far as its line feed; false when the
  // buffer ran out first.
  bool skipLine();
  // A line past the limit: the end (kEnd), or skip it and go on (kSkip).
  std::optional<std::string_view> overLimit();
  // Drops the line being skipped from bytes, with the buffer empty, as
  // skipLine does from the buffer.
  bool skipLineIn(std::string_view& bytes);
  // Takes the head of bytes, which holds no line feed, into the empty
  // buffer as the beginning of a line (not searched again).
  void keep(std::string_view head);
  // The end of the line being skipped: counted in skipped_.
  void endSkip();
  // A line past the limit: no more lines (kEnd), or skip it (kSkip).
  void passLimit();

  const size_t maxLine_;
  const LongLines longLines_;
  std::string buf_;
  size_t start_ = 0;      // first byte of the current line in buf_
  size_t lastStart_ = 0;  // where the line handed out last began
  size_t scanned_ = 0;    // bytes from start_ already known to hold no line feed
  bool finished_ = false;
  bool tooLong_ = false;
  bool skipping_ = false;            // inside a line that is too long (kSkip)
  std::uint64_t skippingBytes_ = 0;  // bytes of it dropped so far
  size_t lastLineBytes_ = 0;
  bool lastFromBytes_ = false;  // the line handed out last came from nextViewFrom's bytes
  Skipped skipped_;
};

template <class Fill>
int LineSplitter::feedFrom(size_t max, Fill&& fill) {
  compact();
  const size_t at = buf_.size();
  int status = 0;
  buf_.resize_and_overwrite(at + max, [&](char* data, size_t) {
    status = fill(data + at, max);
    return at + (status > 0 ? static_cast<size_t>(status) : 0);
  });
  if (tooLong_) buf_.resize(at);  // no more lines come out: the bytes go
  return status;
}

}  // namespace brenvik::ssh
