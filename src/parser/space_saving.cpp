#include "parser/space_saving.h"

#include <algorithm>
#include <unordered_map>
#include <utility>

namespace brenvik::parser {

namespace {

// The text cut to at most `max` bytes, at the start of a UTF-8 character.
std::string_view cutAtCharacter(std::string_view text, std::size_t max) {
  if (text.size() <= max) return text;
  std::size_t end = max;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

}  // namespace

SpaceSavingSummary::SpaceSavingSummary(std::size_t capacity)
    : capacity_(std::max<std::size_t>(capacity, 1)) {}

std::size_t SpaceSavingSummary::findSlot(std::string_view key, std::uint64_t hash) const {
  for (std::size_t at = hash & mask_;; at = (at + 1) & mask_) {
    const Slot& s = index_[at];
    if (s.counter == 0 || (s.hash == hash && counters_[s.counter - 1].key == key)) return at;
  }
}

void SpaceSavingSummary::eraseSlot(std::size_t at) {
  // Moves back every later slot of the run that may sit in the hole.
  for (std::size_t next = (at + 1) & mask_; index_[next].counter != 0; next = (next + 1) & mask_) {
    const std::size_t home = index_[next].hash & mask_;
    const bool movable = at <= next ? (home <= at || home > next) : (home <= at && home > next);
    if (movable) {
      index_[at] = index_[next];
      at = next;
    }
  }
  index_[at] = Slot{};
}

void SpaceSavingSummary::add(std::string_view key) {
  key = cutAtCharacter(key, kMaxKeyBytes);
  ++total_;
  if (index_.empty()) {
    std::size_t slots = 16;
    while (slots < 2 * capacity_) slots *= 2;
    index_.resize(slots);
    mask_ = slots - 1;
  }
  const std::uint64_t hash = hashOf(key);
  const std::size_t at = findSlot(key, hash);
  if (index_[at].counter != 0) {
    Counter& c = counters_[index_[at].counter - 1];
    ++c.count;
    siftDown(c.heapAt);
    return;
  }
  if (counters_.size() < capacity_) {
    const auto i = static_cast<std::uint32_t>(counters_.size());
    counters_.push_back({std::string(key), 1, 0, static_cast<std::uint32_t>(heap_.size())});
    heap_.push_back(i);
    index_[at] = {hash, i + 1};
    siftUp(heap_.size() - 1);  // a count of 1 is the smallest there is
    return;
  }
  // The smallest counter goes to the new text, its count kept as the error.
  const std::uint32_t i = heap_.front();
  Counter& c = counters_[i];
  eraseSlot(findSlot(c.key, hashOf(c.key)));
  c.key.assign(key);
  c.error = c.count;
  ++c.count;
  index_[findSlot(c.key, hash)] = {hash, i + 1};
  siftDown(0);
}

std::vector<SpaceSavingSummary::Entry> SpaceSavingSummary::top(std::size_t n) const {
  std::vector<const Counter*> order;
  order.reserve(counters_.size());
  for (const Counter& c : counters_) order.push_back(&c);
  const auto larger = [](const Counter* a, const Counter* b) {
    return a->count != b->count ? a->count > b->count : a->key < b->key;
  };
  n = std::min(n, order.size());
  std::partial_sort(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(n), order.end(), larger);
  std::vector<Entry> out;
  out.reserve(n);
  for (std::size_t k = 0; k < n; ++k) out.push_back({order[k]->key, order[k]->count, order[k]->error});
  return out;
}

std::int64_t SpaceSavingSummary::unlistedBound() const {
  return counters_.size() >= capacity_ && !heap_.empty() ? counters_[heap_.front()].count : 0;
}

void SpaceSavingSummary::merge(const SpaceSavingSummary& other) {
  if (other.total_ == 0) return;
  const std::int64_t mine = unlistedBound();
  const std::int64_t theirs = other.unlistedBound();
  struct Sum {
    std::int64_t count = 0;
    std::int64_t error = 0;
  };
  std::unordered_map<std::string_view, Sum> sums;
  sums.reserve(counters_.size() + other.counters_.size());
  for (const Counter& c : counters_) sums[c.key] = {c.count + theirs, c.error + theirs};
  for (const Counter& c : other.counters_) {
    auto [it, added] = sums.try_emplace(c.key, Sum{c.count + mine, c.error + mine});
    if (!added) {  // listed by both: the other's bound was a guess, its count is known
      it->second.count += c.count - theirs;
      it->second.error += c.error - theirs;
    }
  }
  std::vector<std::pair<std::string, Sum>> kept;
  kept.reserve(sums.size());
  for (const auto& [key, sum] : sums) kept.emplace_back(std::string(key), sum);
  const auto larger = [](const auto& a, const auto& b) {
    return a.second.count != b.second.count ? a.second.count > b.second.count : a.first < b.first;
  };
  std::sort(kept.begin(), kept.end(), larger);
  if (kept.size() > capacity_) kept.resize(capacity_);

  // Rebuilt: the counters in descending order, the heap in ascending order
  // (a sorted array is a heap), the index anew.
  total_ += other.total_;
  counters_.clear();
  heap_.clear();
  std::size_t slots = 16;
  while (slots < 2 * capacity_) slots *= 2;
  index_.assign(slots, Slot{});
  mask_ = slots - 1;
  for (auto& [key, sum] : kept) {
    const auto i = static_cast<std::uint32_t>(counters_.size());
    const std::uint64_t hash = hashOf(key);
    counters_.push_back({std::move(key), sum.count, sum.error, 0});
    index_[findSlot(counters_.back().key, hash)] = {hash, i + 1};
  }
  for (std::size_t k = counters_.size(); k > 0; --k) {
    counters_[k - 1].heapAt = static_cast<std::uint32_t>(heap_.size());
    heap_.push_back(static_cast<std::uint32_t>(k - 1));
  }
}

void SpaceSavingSummary::swapHeap(std::size_t a, std::size_t b) {
  std::swap(heap_[a], heap_[b]);
  counters_[heap_[a]].heapAt = static_cast<std::uint32_t>(a);
  counters_[heap_[b]].heapAt = static_cast<std::uint32_t>(b);
}

void SpaceSavingSummary::siftDown(std::size_t at) {
  const std::size_t n = heap_.size();
  for (;;) {
    const std::size_t left = 2 * at + 1;
    if (left >= n) return;
    std::size_t child = left;
    if (left + 1 < n && counters_[heap_[left + 1]].count < counters_[heap_[left]].count) child = left + 1;
    if (counters_[heap_[child]].count >= counters_[heap_[at]].count) return;
    swapHeap(at, child);
    at = child;
  }
}

void SpaceSavingSummary::siftUp(std::size_t at) {
  while (at > 0) {
    const std::size_t parent = (at - 1) / 2;
    if (counters_[heap_[parent]].count <= counters_[heap_[at]].count) return;
    swapHeap(at, parent);
    at = parent;
  }
}

std::string_view requestPath(std::string_view uri) {
  // A plain loop: find_first_of calls memchr once per character.
  std::size_t end = 0;
  while (end < uri.size() && uri[end] != '?' && uri[end] != '#') ++end;
  return cutAtCharacter(uri.substr(0, end), SpaceSavingSummary::kMaxKeyBytes);
}

}  // namespace brenvik::parser
