#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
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
  struct KeyHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };

  void siftDown(std::size_t at);
  void siftUp(std::size_t at);
  void swapHeap(std::size_t a, std::size_t b);

  std::size_t capacity_;
  std::int64_t total_ = 0;
  std::vector<Counter> counters_;
  std::vector<std::uint32_t> heap_;  // counter indices, the smallest count first
  std::unordered_map<std::string, std::uint32_t, KeyHash, std::equal_to<>> index_;
};

// The path of a request URI: the text before "?" (and "#"), cut to
// SpaceSavingSummary::kMaxKeyBytes at the start of a UTF-8 character.
std::string_view requestPath(std::string_view uri);

}  // namespace brenvik::parser
