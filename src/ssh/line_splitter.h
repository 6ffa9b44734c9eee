#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace brenvik::ssh {

// Cuts a byte stream into lines: a line feed ends a line and is not part of
// it, one carriage return right before it is dropped, and what follows the
// last line feed comes out as a final line when the stream ends. A line has
// to fit, with its line feed, in maxLine bytes; a longer one is an error that
// ends the stream.
class LineSplitter {
 public:
  static constexpr size_t kMaxLine = 1 << 20;

  explicit LineSplitter(size_t maxLine = kMaxLine) : maxLine_(maxLine) {}

  // Appends bytes from the stream.
  void feed(std::string_view bytes);

  // The next complete line, if one is buffered. Call finish() first to also
  // get the final unterminated line.
  std::optional<std::string> next();

  // Marks the end of the stream: buffered text without a line feed becomes
  // the final line.
  void finish() { finished_ = true; }

  // True once a line has grown past the limit: no more lines come out.
  bool tooLong() const { return tooLong_; }

  // Bytes held that are not yet handed out as lines.
  size_t buffered() const { return buf_.size() - start_; }

 private:
  const size_t maxLine_;
  std::string buf_;
  size_t start_ = 0;    // first byte of the current line in buf_
  size_t scanned_ = 0;  // bytes from start_ already known to hold no line feed
  bool finished_ = false;
  bool tooLong_ = false;
};

}  // namespace brenvik::ssh
