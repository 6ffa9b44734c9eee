#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <iterator>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "parser/string_hash.h"

namespace brenvik::parser {

// Counts per text key, laid out to stay in the caches next to the work
// that feeds it (a busy stream's address map holds tens of thousands of
// keys while each line's decoding streams a kilobyte through the caches):
//   - an index of 8-byte slots (open addressing, linear probing,
//     power-of-two size, at most three quarters full), each a 32-bit tag
//     from the key's hash and the place of its record; 17,000 keys take
//     256 KiB of index, so a probe rarely leaves the second-level cache;
//   - one arena of records, each the count, the key's length and hash, and
//     the key's bytes right after them, so that a hit reads one record (one
//     cache line for keys up to 48 bytes) and no separate key allocation.
// A lookup hashes once, compares the tag and then the key itself: counts
// are exact whatever the hashes do. Iteration goes through the records in
// the order their keys first came, so it is deterministic. Keys are never
// removed. An element is a pair-like view {first: the key as a string_view,
// second: a reference to its count}; like the count references that
// operator[] returns, it is valid until the next key is added.
template <class Hash>
class FlatCountMap {
 public:
  using key_type = std::string;
  using mapped_type = std::int64_t;
  using value_type = std::pair<std::string, std::int64_t>;  // what initializer lists hold
  using size_type = std::size_t;

 private:
  // A record's header in the arena; the key's bytes follow it.
  struct Record {
    std::int64_t count;
    std::uint32_t length;
    std::uint32_t hashLow;  // the low half of the key's hash: its home slot, when the index grows
  };
  static constexpr std::size_t kWord = sizeof(std::uint64_t);
  static constexpr std::size_t kHeaderWords = sizeof(Record) / kWord;
  static_assert(sizeof(Record) % kWord == 0);

  struct Slot {
    std::uint32_t tag = 0;    // the high half of the key's hash
    std::uint32_t place = 0;  // 1 + the record's first word in the arena; 0: empty
  };

  static std::size_t wordsFor(std::size_t length) { return kHeaderWords + (length + kWord - 1) / kWord; }

 public:
  template <bool Const>
  struct Element {
    std::string_view first;
    std::conditional_t<Const, const std::int64_t&, std::int64_t&> second;

    // A copy as a standard pair (a std::map built from the range, say).
    template <class K, class V>
    operator std::pair<K, V>() const {
      return {K(first), V(second)};
    }
  };

  template <bool Const>
  class Iter {
    using Arena = std::conditional_t<Const, const std::uint64_t*, std::uint64_t*>;

   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = Element<Const>;
    using difference_type = std::ptrdiff_t;
    using reference = Element<Const>;
    struct pointer {
      Element<Const> element;
      const Element<Const>* operator->() const { return &element; }
    };

    Iter() = default;
    Iter(Arena words, std::size_t at) : words_(words), at_(at) {}
    // iterator to const_iterator
    template <bool Other, class = std::enable_if_t<Const && !Other>>
    Iter(const Iter<Other>& o) : words_(o.words_), at_(o.at_) {}

    reference operator*() const {
      auto* r = reinterpret_cast<std::conditional_t<Const, const Record*, Record*>>(words_ + at_);
      return {std::string_view(reinterpret_cast<const char*>(words_ + at_ + kHeaderWords), r->length),
              r->count};
    }
    pointer operator->() const { return {**this}; }
    Iter& operator++() {
      at_ += wordsFor(reinterpret_cast<const Record*>(words_ + at_)->length);
      return *this;
    }
    Iter operator++(int) {
      Iter old = *this;
      ++*this;
      return old;
    }
    friend bool operator==(const Iter& a, const Iter& b) { return a.at_ == b.at_; }

   private:
    friend class Iter<true>;
    Arena words_ = nullptr;
    std::size_t at_ = 0;
  };

  using iterator = Iter<false>;
  using const_iterator = Iter<true>;

  FlatCountMap() = default;
  FlatCountMap(std::initializer_list<value_type> init) {
    for (const auto& kv : init) emplace(kv.first, kv.second);
  }

  size_type size() const { return size_; }
  bool empty() const { return size_ == 0; }

  iterator begin() { return {arena_.data(), 0}; }
  iterator end() { return {arena_.data(), arena_.size()}; }
  const_iterator begin() const { return {arena_.data(), 0}; }
  const_iterator end() const { return {arena_.data(), arena_.size()}; }
  const_iterator cbegin() const { return begin(); }
  const_iterator cend() const { return end(); }

  iterator find(std::string_view key) {
    const std::size_t at = recordOf(key, hashOf(key));
    return at != kNone ? iterator(arena_.data(), at) : end();
  }
  const_iterator find(std::string_view key) const {
    const std::size_t at = recordOf(key, hashOf(key));
    return at != kNone ? const_iterator(arena_.data(), at) : end();
  }
  size_type count(std::string_view key) const { return find(key) != end() ? 1 : 0; }
  bool contains(std::string_view key) const { return find(key) != end(); }

  mapped_type& at(std::string_view key) {
    auto it = find(key);
    if (it == end()) throw std::out_of_range("FlatCountMap::at");
    return (*it).second;
  }
  const mapped_type& at(std::string_view key) const {
    auto it = find(key);
    if (it == end()) throw std::out_of_range("FlatCountMap::at");
    return (*it).second;
  }

  // The key's count, a new zero count when the key is new.
  mapped_type& operator[](std::string_view key) { return countOf(prepare(key)); }

  // A key with its hash, its home slot already asked into the cache: made
  // before other work, it lets the slot's trip from memory overlap that
  // work; then countOf(prepared) goes on where operator[] would.
  struct Prepared {
    std::string_view key;
    std::uint64_t hash;
  };
  Prepared prepare(std::string_view key) const { return prepare(key, hashOf(key)); }
  // The same with the key's hash made already: `hash` must be Hash{}(key)
  // (one line's text counted in several maps is hashed once).
  Prepared prepare(std::string_view key, std::uint64_t hash) const {
    if (!slots_.empty()) __builtin_prefetch(&slots_[hash & (slots_.size() - 1)]);
    return {key, hash};
  }
  // The record of the prepared key, if its home slot names it, asked into
  // the cache: made once the slot that prepare asked for has come, so that
  // the record's trip overlaps further work. Changes nothing.
  void prefetchFound(const Prepared& p) const {
    if (slots_.empty()) return;
    const Slot s = slots_[p.hash & (slots_.size() - 1)];
    if (s.place != 0 && s.tag == std::uint32_t(p.hash >> 32))
      __builtin_prefetch(arena_.data() + (s.place - 1));
  }
  // The prepared key's count, a new zero count when the key is new. The
  // lookup is made here, so keys added since prepare (the index grown) do
  // not matter; the key's text must still be alive.
  mapped_type& countOf(const Prepared& p) {
    std::size_t at = recordOf(p.key, p.hash);
    if (at == kNone) at = insertNew(p.key, 0, p.hash);
    return record(at).count;
  }

  // Adds key with count n unless present; like std::unordered_map.
  std::pair<iterator, bool> emplace(std::string_view key, mapped_type n) {
    const std::uint64_t h = hashOf(key);
    if (std::size_t at = recordOf(key, h); at != kNone) return {iterator(arena_.data(), at), false};
    const std::size_t at = insertNew(key, n, h);
    return {iterator(arena_.data(), at), true};
  }

  void clear() {
    slots_.clear();
    arena_.clear();
    size_ = 0;
  }

  // Same keys with the same counts, in any order.
  friend bool operator==(const FlatCountMap& a, const FlatCountMap& b) {
    if (a.size_ != b.size_) return false;
    for (const auto& [k, v] : a) {
      auto it = b.find(k);
      if (it == b.end() || (*it).second != v) return false;
    }
    return true;
  }

 private:
  static std::uint64_t hashOf(std::string_view key) { return Hash{}(key); }

  static constexpr std::size_t kNone = ~std::size_t(0);

  Record& record(std::size_t at) { return *reinterpret_cast<Record*>(arena_.data() + at); }
  const Record& record(std::size_t at) const { return *reinterpret_cast<const Record*>(arena_.data() + at); }
  const char* keyBytes(std::size_t at) const {
    return reinterpret_cast<const char*>(arena_.data() + at + kHeaderWords);
  }

  // The first word of key's record, kNone when there is none.
  std::size_t recordOf(std::string_view key, std::uint64_t h) const {
    if (slots_.empty()) return kNone;
    const std::size_t mask = slots_.size() - 1;
    const auto tag = std::uint32_t(h >> 32);
    for (std::size_t i = h & mask;; i = (i + 1) & mask) {
      const Slot s = slots_[i];
      if (s.place == 0) return kNone;
      if (s.tag != tag) continue;
      const std::size_t at = s.place - 1;
      const Record& r = record(at);
      if (r.length == key.size() && sameBytes(keyBytes(at), key.data(), key.size())) return at;
    }
  }

  std::size_t insertNew(std::string_view key, mapped_type n, std::uint64_t h) {
    if ((size_ + 1) * 4 > slots_.size() * 3) grow();
    const std::size_t at = arena_.size();
    if (at + wordsFor(key.size()) >= std::size_t(UINT32_MAX))
      throw std::length_error("FlatCountMap: arena full");
    arena_.resize(at + wordsFor(key.size()), 0);
    Record& r = record(at);
    r.count = n;
    r.length = std::uint32_t(key.size());
    r.hashLow = std::uint32_t(h);
    if (!key.empty()) std::memcpy(arena_.data() + at + kHeaderWords, key.data(), key.size());
    place(std::uint32_t(h >> 32), std::uint32_t(h), std::uint32_t(at + 1));
    ++size_;
    return at;
  }

  void place(std::uint32_t tag, std::uint32_t hashLow, std::uint32_t where) {
    const std::size_t mask = slots_.size() - 1;
    std::size_t i = hashLow & mask;
    while (slots_[i].place != 0) i = (i + 1) & mask;
    slots_[i] = Slot{tag, where};
  }

  void grow() {
    std::vector<Slot> old = std::exchange(slots_, std::vector<Slot>(slots_.empty() ? 16 : slots_.size() * 2));
    for (const Slot& s : old) {
      if (s.place != 0) place(s.tag, record(s.place - 1).hashLow, s.place);
    }
  }

  std::vector<Slot> slots_;
  std::vector<std::uint64_t> arena_;  // the records, one after another
  size_type size_ = 0;
};

}  // namespace brenvik::parser
