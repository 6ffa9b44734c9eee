#include "style/wrap.h"

#include <algorithm>

#include "style/text_scan.h"
#include "style/width.h"

namespace brenvik::style {
namespace {

class Wrapper {
 public:
  explicit Wrapper(int limit) : limit_(limit) {}

  void escape(std::string_view esc) {
    if (!word_.empty()) {
      word_ += esc;
    } else {
      gap_ += esc;  // kept even when the blanks around it are dropped
      gapEscapes_ += esc;
    }
  }
  void blank() {
    if (!word_.empty()) flushWord();
    gap_ += ' ';
    ++gapWidth_;
  }
  void glyph(std::string_view text, int width) {
    word_ += text;
    wordWidth_ += width;
  }

  std::vector<std::string> finish() {
    if (!word_.empty()) flushWord();
    if (lineWidth_ + gapWidth_ <= limit_) {
      line_ += gap_;
    } else {
      line_ += gapEscapes_;
    }
    lines_.push_back(std::move(line_));
    return std::move(lines_);
  }

 private:
  void flushWord() {
    if (lineWidth_ + gapWidth_ + wordWidth_ <= limit_) {
      line_ += gap_;
      line_ += word_;
      lineWidth_ += gapWidth_ + wordWidth_;
    } else {
      line_ += gapEscapes_;
      if (lineWidth_ > 0) breakLine();
      if (wordWidth_ <= limit_) {
        line_ += word_;
        lineWidth_ = wordWidth_;
      } else {
        cutWord();
      }
    }
    gap_.clear();
    gapEscapes_.clear();
    gapWidth_ = 0;
    word_.clear();
    wordWidth_ = 0;
  }

  // Places a word wider than the limit on lines of its own, cut at the limit;
  // a character wider than the limit itself is left out.
  void cutWord() {
    for (std::size_t i = 0; i < word_.size();) {
      if (word_[i] == '\x1b') {
        const std::size_t n = detail::escapeLength(word_, i);
        line_.append(word_, i, n);
        i += n;
        continue;
      }
      const detail::Glyph g = detail::nextGlyph(word_, i);
      if (g.width > limit_) {  // fits no line at all (a wide character at limit 1)
        i += g.len;
        continue;
      }
      if (lineWidth_ > 0 && lineWidth_ + g.width > limit_) breakLine();
      line_.append(word_, i, g.len);
      lineWidth_ += g.width;
      i += g.len;
    }
  }

  void breakLine() {
    lines_.push_back(std::move(line_));
    line_.clear();
    lineWidth_ = 0;
  }

  int limit_;
  std::vector<std::string> lines_;
  std::string line_;
  int lineWidth_ = 0;
  std::string gap_;         // blanks (and escapes) before the next word
  std::string gapEscapes_;  // the escapes alone of gap_
  int gapWidth_ = 0;
  std::string word_;
  int wordWidth_ = 0;
};

// Closes colours left on at the end of a piece and opens them again at the
// start of the next, so no colour runs past the end of a line.
void carrySGR(std::vector<std::string>& lines) {
  std::string active;
  for (std::size_t k = 0; k < lines.size(); ++k) {
    std::string& line = lines[k];
    if (!active.empty()) line.insert(0, active);
    for (std::size_t i = active.size(); i < line.size();) {
      if (line[i] != '\x1b') {
        ++i;
        continue;
      }
      const std::size_t n = detail::escapeLength(line, i);
      const std::string_view esc(line.data() + i, n);
      if (detail::isSGRReset(esc)) {
        active.clear();
      } else if (detail::isSGR(esc)) {
        active += esc;
      }
      i += n;
    }
    if (!active.empty() && k + 1 < lines.size()) line += "\x1b[0m";
  }
}

}  // namespace

std::vector<std::string> wrapLine(std::string_view line, int limit) {
  limit = std::max(limit, 1);
  if (displayWidth(line) <= limit) return {std::string(line)};
  Wrapper w(limit);
  for (std::size_t i = 0; i < line.size();) {
    if (line[i] == '\x1b') {
      const std::size_t n = detail::escapeLength(line, i);
      // A lone ESC starts no sequence and draws nothing; kept, it could join
      // what a break or a left-out character puts after it into one.
      if (n > 1) w.escape(line.substr(i, n));
      i += n;
    } else if (line[i] == ' ') {
      w.blank();
      ++i;
    } else {
      const detail::Glyph g = detail::nextGlyph(line, i);
      w.glyph(line.substr(i, g.len), g.width);
      i += g.len;
    }
  }
  std::vector<std::string> lines = w.finish();
  carrySGR(lines);
  return lines;
}

}  // namespace brenvik::style
