/*
 * Keeps one stream's counters, its last stderr lines and its end behind a single mutex, so writer
 * and readers may be on different threads. Getters copy under the lock and hand out no references.
 * Stderr bytes gather in a partial line that moves to the tail at a line feed, or when finish()
 * records the end.
 */
#include "ssh/stream_status.h"

namespace brenvik::ssh {

StreamSnapshot StreamStatus::snapshot() const {
  // One lock covers all fields, so the counts and the end belong to the same moment; separate
  // getter calls can straddle an update.
  std::lock_guard lock(mu_);
  return StreamSnapshot{lines_,
                        skippedLines_,
                        consumedBytes_,
                        stderrTotal_,
                        std::vector<std::string>(stderrTail_.begin(), stderrTail_.end()),
                        end_};
}

std::uint64_t StreamStatus::lines() const {
  std::lock_guard lock(mu_);
  return lines_;
}

std::uint64_t StreamStatus::skippedLines() const {
  std::lock_guard lock(mu_);
  return skippedLines_;
}

std::uint64_t StreamStatus::consumedBytes() const {
  std::lock_guard lock(mu_);
  return consumedBytes_;
}

std::vector<std::string> StreamStatus::stderrTail() const {
  std::lock_guard lock(mu_);
  return {stderrTail_.begin(), stderrTail_.end()};
}

std::optional<StreamEnd> StreamStatus::end() const {
  std::lock_guard lock(mu_);
  return end_;
}

void StreamStatus::addLines(std::uint64_t count, std::uint64_t bytes) {
  std::lock_guard lock(mu_);
  lines_ += count;
  consumedBytes_ += bytes;
}

void StreamStatus::addSkipped(std::uint64_t count, std::uint64_t bytes) {
  std::lock_guard lock(mu_);
  skippedLines_ += count;
  consumedBytes_ += bytes;
}

void StreamStatus::addStderr(std::string_view bytes) {
  std::lock_guard lock(mu_);
  while (!bytes.empty()) {
    const size_t lf = bytes.find('\n');
    const std::string_view piece = bytes.substr(0, lf);
    // Bytes past the limit are dropped, yet the line stays open until its line feed: with 290
    // bytes held, a 50-byte piece adds 10.
    if (stderrPartial_.size() < kStderrLineBytes) {
      stderrPartial_.append(piece.substr(0, kStderrLineBytes - stderrPartial_.size()));
    }
    stderrPartialOpen_ = true;
    if (lf == std::string_view::npos) break;
    pushStderrLine();
    bytes.remove_prefix(lf + 1);
  }
}

namespace {

// Drops a UTF-8 character that the cut at the length limit left unfinished.
void dropCutCharacter(std::string& text) {
  size_t lead = text.size();
  for (size_t back = 0; back < 4 && lead > 0; ++back) {
    --lead;
    const auto byte = static_cast<unsigned char>(text[lead]);
    if ((byte & 0xC0) == 0x80) continue;  // a continuation byte
    const size_t length = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC0 ? 2 : 1;
    // A two-byte character whose lead byte is at index 299 of 300 has one byte left, so the text
    // shrinks to 299.
    if (text.size() - lead < length) text.resize(lead);
    return;
  }
}

}  // namespace

// Call with mu_ held; it takes no lock itself, and std::mutex must not be locked twice by one
// thread.
void StreamStatus::pushStderrLine() {
  if (stderrPartial_.size() >= kStderrLineBytes) dropCutCharacter(stderrPartial_);
  if (!stderrPartial_.empty() && stderrPartial_.back() == '\r') stderrPartial_.pop_back();
  stderrTail_.push_back(std::move(stderrPartial_));
  stderrPartial_.clear();
  stderrPartialOpen_ = false;
  ++stderrTotal_;
  while (stderrTail_.size() > kStderrKeep) stderrTail_.pop_front();
}

void StreamStatus::finish(StreamEnd end) {
  std::lock_guard lock(mu_);
  if (end_) return;
  // Flushed under the same lock that sets the end, so a reader who sees the end also sees this
  // last line.
  if (stderrPartialOpen_) pushStderrLine();
  end_ = std::move(end);
}

}  // namespace brenvik::ssh
