#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace brenvik::parser {

// Counts per text key in one flat array with open addressing (linear
// probing, power-of-two size, at most three quarters full). Each slot keeps
// its key's hash, so a lookup hashes once and usually touches one slot: on
// a busy stream the address map no longer fits the caches, and a node-based
// map pays a miss for its bucket array and another for each node it walks.
// Iteration order is unspecified, as with std::unordered_map. Keys are never
// removed, which keeps probing simple.
template <class Hash>
class FlatCountMap {
 public:
  using key_type = std::string;
  using mapped_type = std::int64_t;
  using value_type = std::pair<std::string, std::int64_t>;
  using size_type = std::size_t;

 private:
  struct Slot {
    std::uint64_t hash = 0;  // 0: empty
    value_type kv;
  };

  template <class SlotPtr, class Ref>
  class Iter {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = FlatCountMap::value_type;
    using difference_type = std::ptrdiff_t;
    using pointer = std::remove_reference_t<Ref>*;
    using reference = Ref;

    Iter() = default;
    Iter(SlotPtr p, SlotPtr end) : p_(p), end_(end) { skip(); }
    template <class P, class R>
    Iter(const Iter<P, R>& o) : p_(o.p_), end_(o.end_) {}  // iterator to const_iterator

    reference operator*() const { return p_->kv; }
    pointer operator->() const { return &p_->kv; }
    Iter& operator++() {
      ++p_;
      skip();
      return *this;
    }
    Iter operator++(int) {
      Iter old = *this;
      ++*this;
      return old;
    }
    friend bool operator==(const Iter& a, const Iter& b) { return a.p_ == b.p_; }

   private:
    template <class, class>
    friend class Iter;
    void skip() {
      while (p_ != end_ && p_->hash == 0) ++p_;
    }
    SlotPtr p_ = nullptr;
    SlotPtr end_ = nullptr;
  };

 public:
  using iterator = Iter<Slot*, value_type&>;
  using const_iterator = Iter<const Slot*, const value_type&>;

  FlatCountMap() = default;
  FlatCountMap(std::initializer_list<value_type> init) {
    for (const auto& kv : init) emplace(kv.first, kv.second);
  }

  size_type size() const { return size_; }
  bool empty() const { return size_ == 0; }

  iterator begin() { return {slots_.data(), slots_.data() + slots_.size()}; }
  iterator end() { return {slots_.data() + slots_.size(), slots_.data() + slots_.size()}; }
  const_iterator begin() const { return {slots_.data(), slots_.data() + slots_.size()}; }
  const_iterator end() const { return {slots_.data() + slots_.size(), slots_.data() + slots_.size()}; }
  const_iterator cbegin() const { return begin(); }
  const_iterator cend() const { return end(); }

  iterator find(std::string_view key) {
    Slot* s = lookup(key, hashOf(key));
    return s ? iterator(s, slots_.data() + slots_.size()) : end();
  }
  const_iterator find(std::string_view key) const {
    std::size_t i = indexOf(key, hashOf(key));
    return i != kNone ? const_iterator(slots_.data() + i, slots_.data() + slots_.size()) : end();
  }
  size_type count(std::string_view key) const { return find(key) != end() ? 1 : 0; }
  bool contains(std::string_view key) const { return find(key) != end(); }

  mapped_type& at(std::string_view key) {
    auto it = find(key);
    if (it == end()) throw std::out_of_range("FlatCountMap::at");
    return it->second;
  }
  const mapped_type& at(std::string_view key) const {
    auto it = find(key);
    if (it == end()) throw std::out_of_range("FlatCountMap::at");
    return it->second;
  }

  // The key's count, a new zero count when the key is new.
  mapped_type& operator[](std::string_view key) {
    const std::uint64_t h = hashOf(key);
    if (Slot* s = lookup(key, h)) return s->kv.second;
    return insertNew(std::string(key), 0, h).kv.second;
  }

  // Adds key with count n unless present; like std::unordered_map.
  std::pair<iterator, bool> emplace(std::string key, mapped_type n) {
    const std::uint64_t h = hashOf(key);
    if (Slot* s = lookup(key, h)) return {iterator(s, slots_.data() + slots_.size()), false};
    Slot& s = insertNew(std::move(key), n, h);
    return {iterator(&s, slots_.data() + slots_.size()), true};
  }

  void clear() {
    slots_.clear();
    size_ = 0;
  }

  // Same keys with the same counts, in any order.
  friend bool operator==(const FlatCountMap& a, const FlatCountMap& b) {
    if (a.size_ != b.size_) return false;
    for (const auto& [k, v] : a) {
      auto it = b.find(k);
      if (it == b.end() || it->second != v) return false;
    }
    return true;
  }

 private:
  static std::uint64_t hashOf(std::string_view key) {
    std::uint64_t h = Hash{}(key);
    return h == 0 ? 1 : h;
  }

  static constexpr std::size_t kNone = ~std::size_t(0);

  // The slot holding key, kNone when there is none.
  std::size_t indexOf(std::string_view key, std::uint64_t h) const {
    if (slots_.empty()) return kNone;
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = h & mask;; i = (i + 1) & mask) {
      const Slot& s = slots_[i];
      if (s.hash == 0) return kNone;
      if (s.hash == h && s.kv.first == key) return i;
    }
  }
  Slot* lookup(std::string_view key, std::uint64_t h) {
    std::size_t i = indexOf(key, h);
    return i != kNone ? &slots_[i] : nullptr;
  }

  Slot& insertNew(std::string key, mapped_type n, std::uint64_t h) {
    if ((size_ + 1) * 4 > slots_.size() * 3) grow();
    Slot& s = emptySlot(h);
    s.hash = h;
    s.kv.first = std::move(key);
    s.kv.second = n;
    ++size_;
    return s;
  }

  Slot& emptySlot(std::uint64_t h) {
    const std::size_t mask = slots_.size() - 1;
    std::size_t i = h & mask;
    while (slots_[i].hash != 0) i = (i + 1) & mask;
    return slots_[i];
  }

  void grow() {
    std::vector<Slot> old = std::exchange(slots_, std::vector<Slot>(slots_.empty() ? 16 : slots_.size() * 2));
    for (Slot& s : old) {
      if (s.hash == 0) continue;
      Slot& to = emptySlot(s.hash);
      to.hash = s.hash;
      to.kv = std::move(s.kv);
    }
  }

  std::vector<Slot> slots_;
  size_type size_ = 0;
};

}  // namespace brenvik::parser
