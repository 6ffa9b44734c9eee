#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <stdexcept>
#include <unordered_map>
#include <utility>
#include <vector>

namespace brenvik::parser {

// Counts per response status: a handful of codes, one of which every line
// counts. The (code, count) pairs stand in the order their codes first
// came, and a code below kDirect finds its pair through a table of one
// byte per code, without hashing; other codes (a crafted log's, any number
// of them) through a hash index, so that no line's lookup scans the pairs.
// Like a map from code to count, read only through const iterators.
class StatusCounts {
 public:
  using value_type = std::pair<std::int64_t, std::int64_t>;
  using const_iterator = std::vector<value_type>::const_iterator;
  using iterator = const_iterator;
  using size_type = std::size_t;

  static constexpr std::int64_t kDirect = 1000;

  StatusCounts() = default;
  // Like a map's: the first of equal codes counts.
  StatusCounts(std::initializer_list<value_type> init) {
    for (const auto& [code, count] : init) {
      if (find(code) == nullptr) (*this)[code] = count;
    }
  }

  // The code's count, a new zero count when the code is new.
  std::int64_t& operator[](std::int64_t code) {
    if (std::int64_t* count = find(code)) return *count;
    pairs_.emplace_back(code, 0);
    if (code >= 0 && code < kDirect && pairs_.size() <= kMaxDirectPairs) {
      place_[static_cast<std::size_t>(code)] = static_cast<std::uint8_t>(pairs_.size());
    } else {
      farPlace_.emplace(code, pairs_.size() - 1);
    }
    return pairs_.back().second;
  }
  std::int64_t at(std::int64_t code) const {
    const std::int64_t* count = find(code);
    if (count == nullptr) throw std::out_of_range("StatusCounts::at");
    return *count;
  }
  bool contains(std::int64_t code) const { return find(code) != nullptr; }

  size_type size() const { return pairs_.size(); }
  bool empty() const { return pairs_.empty(); }
  const_iterator begin() const { return pairs_.begin(); }
  const_iterator end() const { return pairs_.end(); }

  // Same codes with the same counts, in any order.
  friend bool operator==(const StatusCounts& a, const StatusCounts& b) {
    if (a.size() != b.size()) return false;
    for (const auto& [code, count] : a) {
      const std::int64_t* theirs = b.find(code);
      if (theirs == nullptr || *theirs != count) return false;
    }
    return true;
  }

 private:
  // A table entry is 1 + the pair's place; the pairs past this many are
  // found through farPlace_, as the codes outside the table are.
  static constexpr std::size_t kMaxDirectPairs = 255;

  const std::int64_t* find(std::int64_t code) const { return const_cast<StatusCounts*>(this)->find(code); }
  std::int64_t* find(std::int64_t code) {
    if (code >= 0 && code < kDirect) {
      if (const std::uint8_t at = place_[static_cast<std::size_t>(code)]; at != 0)
        return &pairs_[at - 1].second;
      if (pairs_.size() <= kMaxDirectPairs) return nullptr;  // every such code has its table entry
    }
    const auto far = farPlace_.find(code);
    if (far != farPlace_.end()) return &pairs_[far->second].second;
    return nullptr;
  }

  std::vector<value_type> pairs_;
  std::array<std::uint8_t, kDirect> place_{};
  std::unordered_map<std::int64_t, std::size_t> farPlace_;  // codes without a table entry
};

}  // namespace brenvik::parser
