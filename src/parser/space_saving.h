#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace brenvik::parser {

// The most frequent texts of a stream in fixed memory: the space-saving
// summary (Metwally, Agrawal, El Abbadi 2005). It keeps `capacity`
// counters; a text not among them takes the counter with the smallest
// count c, whose count becomes c + 1 with an error of c. So for every text
// it lists, count - error <= true count <= count; every text seen more
// than total / capacity times is listed; and no error exceeds
// total / capacity. Texts are kept to kMaxKeyBytes (cut at a character).
class SpaceSavingSummary {
 public:
  static constexpr std::size_t kDefaultCapacity = 4096;
  static constexpr std::size_t kMaxKeyBytes = 256;

  struct Entry {
    std::string key;
    std::int64_t count = 0;  // an upper bound of the true count
    std::int64_t error = 0;  // at most this much above it
    bool operator==(const Entry&) const = default;
  };

  explicit SpaceSavingSummary(std::size_t capacity = kDefaultCapacity);

  // Counts one occurrence: one lookup, and a step down the counters' heap.
  void add(std::string_view key);

  // The n largest counts, ties to the smaller text.
  std::vector<Entry> top(std::size_t n) const;

  // Adds another summary's counts, as if its texts had been added here
  // (the mergeable form of the summary): a text both list gets the sum of
  // counts and errors; a text only one lists gets, from a full summary
  // that does not list it, that summary's smallest count as count and as
  // error (it may have been counted there that often). The largest
  // `capacity` results are kept, so count - error <= true count <= count
  // still holds for every text listed.
  void merge(const SpaceSavingSummary& other);

  std::int64_t total() const { return total_; }
  std::size_t size() const { return counters_.size(); }
  std::size_t capacity() const { return capacity_; }

 private:
  struct Counter {
    std::string key;
    std::int64_t count = 0;
    std::int64_t error = 0;
    std::uint32_t heapAt = 0;  // its place in heap_
  };
  // One slot of the index: a counter (its index + 1; 0 for none) and its
  // text's hash.
  struct Slot {
    std::uint64_t hash = 0;
    std::uint32_t counter = 0;
  };

  static std::uint64_t hashOf(std::string_view key) { return std::hash<std::string_view>{}(key); }
  // The smallest count when every counter is taken (a text not listed was
  // seen at most that often), else 0.
  std::int64_t unlistedBound() const;
  // The slot holding the key, or the empty slot where it would go.
  std::size_t findSlot(std::string_view key, std::uint64_t hash) const;
  void eraseSlot(std::size_t at);
  void siftDown(std::size_t at);
  void siftUp(std::size_t at);
  void swapHeap(std::size_t a, std::size_t b);

  std::size_t capacity_;
  std::int64_t total_ = 0;
  std::vector<Counter> counters_;
  std::vector<std::uint32_t> heap_;  // counter indices, the smallest count first
  // Open addressing, linear probing, at most half full, deletion by
  // shifting back: no allocation once the counters are made.
  std::vector<Slot> index_;
  std::size_t mask_ = 0;
};

// The path of a request URI: the text before "?" (and "#"), cut to
// SpaceSavingSummary::kMaxKeyBytes at the start of a UTF-8 character.
std::string_view requestPath(std::string_view uri);

}  // namespace brenvik::parser
