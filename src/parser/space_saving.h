#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "parser/string_hash.h"

namespace brenvik::parser {

// The most frequent texts of a stream in fixed memory: the space-saving
// summary (Metwally, Agrawal, El Abbadi 2005). It keeps `capacity`
// counters; a text not among them takes the counter with the smallest
// count c, whose count becomes c + 1 with an error of c. So for every text
// it lists, count - error <= true count <= count; every text seen more
// than total / capacity times is listed; no error exceeds total / capacity;
// and the counts add up to the total. Texts are kept to kMaxKeyBytes (cut
// at a character).
//
// The counters stand in one array ordered by count, largest first, in runs
// of equal counts (the paper's stream summary, as an array): a count goes
// up by one by swapping the counter with the first of its run and moving
// that place to the run before, so every add takes a fixed number of steps,
// and the smallest counter is the first of the last run. A hash index
// finds a text's counter.
class SpaceSavingSummary {
 public:
  static constexpr std::size_t kDefaultCapacity = 4096;
  static constexpr std::size_t kMaxKeyBytes = 256;
  static constexpr std::size_t kMaxCapacity = 65535;  // a larger one is cut to it

  struct Entry {
    std::string key;
    std::int64_t count = 0;  // an upper bound of the true count
    std::int64_t error = 0;  // at most this much above it
    bool operator==(const Entry&) const = default;
  };

  explicit SpaceSavingSummary(std::size_t capacity = kDefaultCapacity);

  // Counts one occurrence: a probe of the index, and a counter's text to
  // compare or to take over (which allocates only for a text longer than a
  // counter holds, and longer than the one before it).
  void add(std::string_view key) { add(prepare(key)); }

  // A text cut to kMaxKeyBytes with its hash, its home slot already asked
  // into the cache: made before other work, it lets the slot's trip from
  // memory overlap that work; add(prepared) then goes on where add(key)
  // would. Valid while the text is.
  // Sixteen bytes, so that it is returned in registers.
  struct Prepared {
    const char* data;
    std::uint32_t size;  // at most kMaxKeyBytes
    std::uint32_t tag;
    std::string_view key() const { return {data, size}; }
  };
  Prepared prepare(std::string_view key) const;
  // The same with the key's hash made already: `hash` must be
  // StringHash{}(key) of the key as given (a key that is cut is hashed
  // anew).
  // Inline: the caller keeps the result in registers.
  Prepared prepare(std::string_view key, std::uint64_t hash) const {
    if (key.size() > kMaxKeyBytes) return prepare(key);  // cut, hashed anew
    const std::uint32_t tag = tagOf(hash);
    if (!index_.empty()) __builtin_prefetch(&index_[tag & mask_]);
    // A new text takes over the smallest counter, which prefetchSmallest
    // asked for adds ago, long enough for it to leave the caches again when
    // many summaries share them (a host's among 32): asked for once more,
    // with its place and tag, which the take-over rewrites.
    if (counters_.size() == capacity_) {
      const std::uint32_t smallest = order_[smallestPlace()].counter;
      __builtin_prefetch(&counters_[smallest]);
      __builtin_prefetch(&meta_[smallest]);
    }
    return {key.data(), static_cast<std::uint32_t>(key.size()), tag};
  }
  void add(const Prepared& p);
  // The counter that holds the prepared text, if the index names one,
  // asked into the cache with its place and tag: made once the slot that
  // prepare asked for has come (after other work), so that the trip of
  // the counter an add finds overlaps still more work. Changes nothing.
  void prefetchFound(const Prepared& p) const {
    if (index_.empty()) return;
    for (std::size_t at = p.tag & mask_;; at = (at + 1) & mask_) {
      const Slot s = index_[at];
      if (s.counter == 0) return;
      if (s.check != checkOf(p.tag)) continue;
      __builtin_prefetch(&counters_[s.counter - 1u]);
      __builtin_prefetch(&meta_[s.counter - 1u]);
      return;
    }
  }

  // The n largest counts, ties to the smaller text.
  std::vector<Entry> top(std::size_t n) const;

  // Adds another summary's counts, as if its texts had been added here
  // (the mergeable form of the summary): a text both list gets the sum of
  // counts and errors; a text only one lists gets, from a full summary
  // that does not list it, that summary's smallest count as count and as
  // error (it may have been counted there that often). The largest
  // `capacity` results are kept, so count - error <= true count <= count
  // still holds for every text listed; the counts may then add up to more
  // than the total.
  void merge(const SpaceSavingSummary& other);

  // A summary of exact counts (texts cut as add cuts them): every text
  // with no error when they fit, else the `capacity` largest, so a text
  // left out was counted no more often than the smallest one kept. What
  // merge takes to join exact counts into a summary.
  template <class Counts>
  static SpaceSavingSummary ofCounts(std::size_t capacity, const Counts& counts) {
    std::vector<std::pair<std::string_view, std::int64_t>> pairs;
    for (const auto& [key, count] : counts) pairs.emplace_back(key, count);
    return ofPairs(capacity, pairs);
  }

  std::int64_t total() const { return total_; }
  std::size_t size() const { return counters_.size(); }
  std::size_t capacity() const { return capacity_; }

 private:
  // A counter: its run (the run of its place in the order, kept here too so
  // that an add finds its count without another trip to memory), the error
  // of its count and its text, held in the record itself up to
  // kInlineBytes (one cache line for the lot) and in longTexts_ beyond. Its
  // place and its text's hash tag stand apart, in an array of 8 bytes a
  // counter (32 KiB for 4,096) that stays in the caches: the swap of an
  // increment moves another counter's place, and making the index anew
  // reads every tag, without a trip to that counter's record. A run's index
  // fits 16 bits: there are never more runs than counters.
  static constexpr std::size_t kInlineBytes = 52;
  struct alignas(64) Counter {
    std::int64_t error = 0;
    std::uint16_t length = 0;  // at most kMaxKeyBytes
    std::uint16_t run = 0;
    char text[kInlineBytes];
  };
  static_assert(sizeof(Counter) == 64);
  // What an add reads of a counter beside its record, and of a place in
  // the order, each pair side by side in 8 bytes: one cache line to read
  // where a line of each of two arrays was.
  struct Meta {
    std::uint32_t position;  // its place in order_
    std::uint32_t tag;       // its text's tag (see tagOf)
  };
  struct Place {
    std::uint32_t counter;
    std::uint32_t run;
  };
  // A run of equal counts: the positions from first to the next run's
  // first (or the end).
  struct Run {
    std::int64_t count = 0;
    std::uint32_t first = 0;
  };
  // One slot of the index: 16 more bits of its text's hash than its home
  // slot says (bits 16 to 31; the home is in the low bits), which spare most
  // key comparisons, and a counter (its index + 1; 0 for none). Four bytes:
  // 16,384 slots for 4,096 counters are 64 KiB. A slot whose counter's tag
  // no longer agrees is stale: the counter went to another text, and the
  // slot stays until the index is made anew.
  struct Slot {
    std::uint16_t check = 0;
    std::uint16_t counter = 0;
  };

  static std::uint64_t hashOf(std::string_view key) { return StringHash{}(key); }
  // The smallest count when every counter is taken (a text not listed was
  // seen at most that often), else 0.
  std::int64_t unlistedBound() const;
  std::int64_t countOf(std::uint32_t i) const { return runs_[counters_[i].run].count; }
  // The place of the smallest counter, the first of the last run (counters
  // taken).
  std::uint32_t smallestPlace() const { return runs_[order_.back().run].first; }
  // A counter's tag: the low half of its text's hash.
  static std::uint32_t tagOf(std::uint64_t hash) { return static_cast<std::uint32_t>(hash); }
  static std::uint16_t checkOf(std::uint32_t tag) { return static_cast<std::uint16_t>(tag >> 16); }
  std::string_view textOf(std::uint32_t i) const {
    const Counter& c = counters_[i];
    return c.length <= kInlineBytes ? std::string_view(c.text, c.length) : std::string_view(longTexts_[i]);
  }
  bool sameText(std::uint32_t i, std::string_view key) const {
    const Counter& c = counters_[i];
    if (c.length != key.size()) return false;
    return sameBytes(c.length <= kInlineBytes ? c.text : longTexts_[i].data(), key.data(), key.size());
  }
  void setText(std::uint32_t i, std::string_view key);
  // A new slot for counter i, first making the index anew when the stale
  // slots have filled it to half.
  void placeSlot(std::size_t at, std::uint32_t tag, std::uint32_t i);
  void rebuildIndex();
  // Adds one to the count of counter i.
  void increment(std::uint32_t i);
  std::uint32_t newRun(std::int64_t count, std::uint32_t first);
  void prefetchSmallest() const;
  static SpaceSavingSummary ofPairs(std::size_t capacity,
                                    const std::vector<std::pair<std::string_view, std::int64_t>>& counts);
  // Makes the counters anew from entries in the order of their counts.
  void assign(const std::vector<Entry>& kept);

  std::size_t capacity_;
  std::int64_t total_ = 0;
  std::vector<Counter> counters_;
  std::vector<std::string> longTexts_;  // per counter: its text when longer than kInlineBytes
  std::vector<Meta> meta_;              // per counter: its place in order_ and its tag
  std::vector<Place> order_;            // counters by count, largest first, each with its run
  std::vector<Run> runs_;
  std::vector<std::uint32_t> freeRuns_;
  // Open addressing, linear probing, four slots per counter, made anew
  // (without allocating) once half are taken, live or stale: a text that
  // takes over a counter adds one slot and removes none.
  std::vector<Slot> index_;
  std::size_t mask_ = 0;
  std::size_t usedSlots_ = 0;
};

// The path of a request URI: the text before "?" (and "#"), cut to
// SpaceSavingSummary::kMaxKeyBytes at the start of a UTF-8 character.
std::string_view requestPath(std::string_view uri);

}  // namespace brenvik::parser
