#include "parser/space_saving.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <unordered_map>
#include <utility>

#include "parser/number_text.h"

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
    : capacity_(std::clamp<std::size_t>(capacity, 1, kMaxCapacity)) {}

void SpaceSavingSummary::setText(std::uint32_t i, std::string_view key) {
  Counter& c = counters_[i];
  c.length = static_cast<std::uint16_t>(key.size());
  if (key.size() <= kInlineBytes) {
    std::memcpy(c.text, key.data(), key.size());
    return;
  }
  if (longTexts_.size() <= i) longTexts_.resize(counters_.size());
  longTexts_[i].assign(key);
}

void SpaceSavingSummary::placeSlot(std::size_t at, std::uint32_t tag, std::uint32_t i) {
  if (2 * (usedSlots_ + 1) > index_.size()) {
    rebuildIndex();  // places counter i too
    return;
  }
  index_[at] = {checkOf(tag), static_cast<std::uint16_t>(i + 1)};
  ++usedSlots_;
}

void SpaceSavingSummary::rebuildIndex() {
  std::fill(index_.begin(), index_.end(), Slot{});
  usedSlots_ = 0;
  for (std::uint32_t i = 0; i < counters_.size(); ++i) {
    const std::uint32_t tag = meta_[i].tag;
    std::size_t at = tag & mask_;
    while (index_[at].counter != 0) at = (at + 1) & mask_;
    index_[at] = {checkOf(tag), static_cast<std::uint16_t>(i + 1)};
    ++usedSlots_;
  }
}

std::uint32_t SpaceSavingSummary::newRun(std::int64_t count, std::uint32_t first) {
  if (freeRuns_.empty()) {
    runs_.push_back({count, first});
    return static_cast<std::uint32_t>(runs_.size() - 1);
  }
  const std::uint32_t r = freeRuns_.back();
  freeRuns_.pop_back();
  runs_[r] = {count, first};
  return r;
}

void SpaceSavingSummary::increment(std::uint32_t i) {
  const std::uint32_t p = meta_[i].position;
  const std::uint32_t r = counters_[i].run;
  const std::uint32_t f = runs_[r].first;
  const std::int64_t count = runs_[r].count + 1;
  // To the first place of its run, which then leaves the run.
  if (p != f) {
    const std::uint32_t j = order_[f].counter;
    order_[p].counter = j;
    meta_[j].position = p;
    order_[f].counter = i;
    meta_[i].position = f;
  }
  const bool alone = f + 1 == order_.size() || order_[f + 1].run != r;
  if (f > 0 && runs_[order_[f - 1].run].count == count) {
    order_[f].run = order_[f - 1].run;  // the run before reaches one place further
    counters_[i].run = static_cast<std::uint16_t>(order_[f].run);
    if (alone) {
      freeRuns_.push_back(r);
    } else {
      runs_[r].first = f + 1;
    }
  } else if (alone) {
    runs_[r].count = count;
  } else {
    order_[f].run = newRun(count, f);
    counters_[i].run = static_cast<std::uint16_t>(order_[f].run);
    runs_[r].first = f + 1;
  }
}

SpaceSavingSummary::Prepared SpaceSavingSummary::prepare(std::string_view key) const {
  key = cutAtCharacter(key, kMaxKeyBytes);
  return prepare(key, hashOf(key));
}

void SpaceSavingSummary::add(const Prepared& p) {
  const std::string_view key = p.key();
  const std::uint32_t tag = p.tag;
  ++total_;
  if (index_.empty()) {
    std::size_t slots = 16;
    while (slots < 4 * capacity_) slots *= 2;
    index_.resize(slots);
    mask_ = slots - 1;
  }
  std::size_t at = tag & mask_;
  for (;; at = (at + 1) & mask_) {
    const Slot s = index_[at];
    if (s.counter == 0) break;
    if (s.check != checkOf(tag)) continue;
    const std::uint32_t i = s.counter - 1;
    if (meta_[i].tag == tag && sameText(i, key)) {
      increment(i);
      if (counters_.size() == capacity_) prefetchSmallest();
      return;
    }
  }
  if (counters_.size() < capacity_) {
    // A new counter of count 1 goes last.
    const auto i = static_cast<std::uint32_t>(counters_.size());
    const auto place = static_cast<std::uint32_t>(order_.size());
    counters_.emplace_back();
    meta_.push_back({place, tag});
    setText(i, key);
    const std::uint32_t run =
        place > 0 && runs_[order_[place - 1].run].count == 1 ? order_[place - 1].run : newRun(1, place);
    order_.push_back({i, run});
    counters_[i].run = static_cast<std::uint16_t>(run);
    placeSlot(at, tag, i);
    return;
  }
  // The smallest counter, the first of the last run, goes to the new text,
  // its count kept as the error. Its old slot turns stale.
  const std::uint32_t i = order_[smallestPlace()].counter;
  Counter& c = counters_[i];
  meta_[i].tag = tag;
  c.error = countOf(i);
  setText(i, key);
  placeSlot(at, tag, i);
  increment(i);
  prefetchSmallest();
}

void SpaceSavingSummary::prefetchSmallest() const {
  // With a stream of new texts (ids in paths, a scanner's guesses) nearly
  // every add takes over the smallest counter, the first of the last run,
  // and the next ones are those after it, each touched once in thousands
  // of adds and so far out of the caches: the one kAhead places on is
  // asked for now.
  constexpr std::size_t kAhead = 2;
  const std::size_t at = std::min<std::size_t>(smallestPlace() + kAhead, order_.size() - 1);
  __builtin_prefetch(&counters_[order_[at].counter]);
}

std::vector<SpaceSavingSummary::Entry> SpaceSavingSummary::top(std::size_t n) const {
  n = std::min(n, order_.size());
  if (n == 0) return {};
  // The counters before the n-th place and the rest of its run: their order
  // by count is the array's, ties go to the smaller text.
  std::size_t end = n;
  while (end < order_.size() && order_[end].run == order_[n - 1].run) ++end;
  struct Item {
    std::int64_t count;
    std::uint32_t counter;
  };
  std::vector<Item> items;
  items.reserve(end);
  for (std::size_t p = 0; p < end; ++p) items.push_back({runs_[order_[p].run].count, order_[p].counter});
  const auto larger = [this](const Item& a, const Item& b) {
    return a.count != b.count ? a.count > b.count : textOf(a.counter) < textOf(b.counter);
  };
  std::partial_sort(items.begin(), items.begin() + static_cast<std::ptrdiff_t>(n), items.end(), larger);
  std::vector<Entry> out;
  out.reserve(n);
  for (std::size_t k = 0; k < n; ++k) {
    const Item& item = items[k];
    out.push_back({std::string(textOf(item.counter)), item.count, counters_[item.counter].error});
  }
  return out;
}

std::int64_t SpaceSavingSummary::unlistedBound() const {
  return counters_.size() >= capacity_ && !order_.empty() ? runs_[order_.back().run].count : 0;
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
  for (std::uint32_t i = 0; i < counters_.size(); ++i) {
    sums[textOf(i)] = {countOf(i) + theirs, counters_[i].error + theirs};
  }
  for (std::uint32_t i = 0; i < other.counters_.size(); ++i) {
    const std::int64_t count = other.countOf(i), error = other.counters_[i].error;
    auto [it, added] = sums.try_emplace(other.textOf(i), Sum{count + mine, error + mine});
    if (!added) {  // listed by both: the other's bound was a guess, its count is known
      it->second.count += count - theirs;
      it->second.error += error - theirs;
    }
  }
  std::vector<Entry> kept;
  kept.reserve(sums.size());
  for (const auto& [key, sum] : sums) kept.push_back({std::string(key), sum.count, sum.error});
  const auto larger = [](const Entry& a, const Entry& b) {
    return a.count != b.count ? a.count > b.count : a.key < b.key;
  };
  std::sort(kept.begin(), kept.end(), larger);
  if (kept.size() > capacity_) kept.resize(capacity_);
  total_ += other.total_;
  assign(kept);
}

SpaceSavingSummary SpaceSavingSummary::ofPairs(
    std::size_t capacity, const std::vector<std::pair<std::string_view, std::int64_t>>& counts) {
  SpaceSavingSummary out(capacity);
  std::unordered_map<std::string_view, std::int64_t> sums;  // texts that agree once cut count together
  sums.reserve(counts.size());
  for (const auto& [key, count] : counts) {
    if (count <= 0) continue;
    std::int64_t& sum = sums[cutAtCharacter(key, kMaxKeyBytes)];
    sum = addSaturating(sum, count);
    out.total_ = addSaturating(out.total_, count);
  }
  if (out.total_ == 0) return out;
  std::vector<Entry> kept;
  kept.reserve(sums.size());
  for (const auto& [key, count] : sums) kept.push_back({std::string(key), count, 0});
  const auto larger = [](const Entry& a, const Entry& b) {
    return a.count != b.count ? a.count > b.count : a.key < b.key;
  };
  std::sort(kept.begin(), kept.end(), larger);
  if (kept.size() > out.capacity_) kept.resize(out.capacity_);
  out.assign(kept);
  return out;
}

void SpaceSavingSummary::assign(const std::vector<Entry>& kept) {
  // Made anew: the counters in the order of their counts, runs of equal
  // counts, the index.
  counters_.clear();
  longTexts_.clear();
  meta_.clear();
  order_.clear();
  runs_.clear();
  freeRuns_.clear();
  counters_.reserve(kept.size());
  meta_.reserve(kept.size());
  order_.reserve(kept.size());
  for (const Entry& e : kept) {
    const auto i = static_cast<std::uint32_t>(counters_.size());
    counters_.emplace_back();
    meta_.push_back({i, tagOf(hashOf(e.key))});
    counters_.back().error = e.error;
    setText(i, e.key);
    const std::uint32_t run =
        i > 0 && runs_[order_[i - 1].run].count == e.count ? order_[i - 1].run : newRun(e.count, i);
    order_.push_back({i, run});
    counters_[i].run = static_cast<std::uint16_t>(run);
  }
  if (index_.empty()) {
    std::size_t slots = 16;
    while (slots < 4 * capacity_) slots *= 2;
    index_.resize(slots);
    mask_ = slots - 1;
  }
  rebuildIndex();
}

static_assert(std::endian::native == std::endian::little, "requestPath reads the first byte as the lowest");

std::string_view requestPath(std::string_view uri) {
  // Eight bytes at a time: a byte equal to '?' or '#' becomes zero in one
  // of the two words, and the lowest byte flagged is the first such byte
  // (a flag above a true one may be false, never one below). The last word
  // is the last eight bytes, overlapping words that hold no mark (so none
  // of its flags below the first mark is set): no byte loop for the rest,
  // whose length a branch predictor cannot guess.
  constexpr std::uint64_t kOnes = 0x0101010101010101ull;
  constexpr std::uint64_t kHigh = 0x8080808080808080ull;
  const auto marks = [&](std::size_t at) {
    std::uint64_t w;
    std::memcpy(&w, uri.data() + at, sizeof w);
    const auto zeroBytes = [](std::uint64_t x) { return (x - kOnes) & ~x & kHigh; };
    return zeroBytes(w ^ (kOnes * '?')) | zeroBytes(w ^ (kOnes * '#'));
  };
  std::size_t end = 0;
  if (uri.size() >= 8) {
    std::size_t at = 0;
    std::uint64_t hit = 0;
    for (; at + 8 < uri.size(); at += 8) {
      if ((hit = marks(at)) != 0) break;
    }
    if (hit == 0) {
      at = uri.size() - 8;
      hit = marks(at);
    }
    end = hit != 0 ? at + static_cast<std::size_t>(std::countr_zero(hit)) / 8 : uri.size();
  } else {
    while (end < uri.size() && uri[end] != '?' && uri[end] != '#') ++end;
  }
  return cutAtCharacter(uri.substr(0, end), SpaceSavingSummary::kMaxKeyBytes);
}

}  // namespace brenvik::parser
