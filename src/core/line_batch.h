#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace brenvik {

class LineBatch;

// Where finished batches leave their storage for the writer's next ones, so
// a steady stream allocates nothing per batch. Every storage it hands out is
// of one size, allocated once at its full size (kStorageBytes of text,
// padding included, and room for kStorageLines line ends), and a writer that cuts
// its batches to fit (LineBatch::room) never grows one: the storages come
// and go whole, and the allocator gets back the same size it handed out,
// whichever thread frees it.
//
// A recycler with a limit is a fixed pool: at most limit storages exist at
// once, out or waiting here, and all of them are kept. tryTake() refuses a
// batch while limit are out, and the recycler then tells its writer
// (setOnFree) once a quarter of the pool (at least one) is back, so a writer
// pauses and goes on as it does on a full queue, without a word for each of
// the batches a drain lets go one after another. Its memory is limit *
// kStorageBytes however many batches the readers hold.
//
// Without a limit take() always hands one out; up to kMaxSpares wait here,
// and past that, or when one long line grew it past kMaxKeptBytes, a
// storage is freed instead: at most kMaxSpares * kMaxKeptBytes (8 MiB) stay
// kept. A storage grown past kMaxKeptBytes is freed in a pool too (and
// counts as back: the next take makes a new one).
class BatchRecycler : public std::enable_shared_from_this<BatchRecycler> {
 public:
  static constexpr std::size_t kStorageBytes = 256 * 1024;
  static constexpr std::size_t kStorageLines = 512;
  static constexpr std::size_t kMaxSpares = 32;
  static constexpr std::size_t kMaxKeptBytes = kStorageBytes;
  static constexpr std::size_t kNoLimit = std::numeric_limits<std::size_t>::max();

  explicit BatchRecycler(std::size_t limit = kNoLimit)
      : limit_(std::max<std::size_t>(limit, 1)), freeToWake_(std::max<std::size_t>(limit_ / 4, 1)) {}

  std::size_t limit() const { return limit_; }

  // An empty batch, on storage a finished batch left when there is one,
  // else on new storage of the full size, that gives its storage back here
  // when it goes; nothing while limit storages are out (the callback of
  // setOnFree then runs when one comes back).
  std::optional<LineBatch> tryTake();
  // As tryTake on a recycler without a limit; from a pool with every
  // storage out, a batch of its own instead (one that grows as lines come).
  LineBatch take();

  // Called (outside the lock, on the thread that lets a batch go) when,
  // after a tryTake found none, a quarter of the pool is free again: a
  // writer that paused on the refusal goes on from here. Once per refusal.
  void setOnFree(std::function<void()> callback) {
    std::lock_guard lock(mu_);
    onFree_ = std::move(callback);
  }

  // Storages out now (in batches someone holds), and the most out at once.
  std::size_t out() const {
    std::lock_guard lock(mu_);
    return out_;
  }
  std::size_t peakOut() const {
    std::lock_guard lock(mu_);
    return peakOut_;
  }

  // Batches whose storage is waiting here.
  std::size_t spares() const {
    std::lock_guard lock(mu_);
    return spares_.size();
  }
  // The bytes of text storage waiting here.
  std::size_t spareBytes() const {
    std::lock_guard lock(mu_);
    std::size_t bytes = 0;
    for (const Storage& s : spares_) bytes += s.text.capacity();
    return bytes;
  }
  // Storages made so far: a writer whose batches come back makes no more
  // than it has batches out at once.
  std::size_t made() const {
    std::lock_guard lock(mu_);
    return made_;
  }

 private:
  friend class LineBatch;
  struct Storage {
    std::vector<char> text;
    std::vector<std::uint32_t> ends;
  };
  void giveBack(Storage storage);

  const std::size_t limit_;
  const std::size_t freeToWake_;  // free storages that end a refusal
  mutable std::mutex mu_;
  std::vector<Storage> spares_;
  std::size_t made_ = 0;
  std::size_t out_ = 0;
  std::size_t peakOut_ = 0;
  bool refused_ = false;  // a tryTake found none, and not enough came back since
  std::function<void()> onFree_;
};

// Lines cut from a stream, their bytes back to back in one buffer (without
// line feeds), each read as a string_view into it. After the last line the
// buffer always holds kPadding more readable bytes, so a parser that reads
// a little past the end of its input (simdjson) can parse every line in
// place. The views stay valid while the batch lives and is not appended to;
// the storage goes back to its recycler only when the batch itself is
// destroyed, so no view handed out by a batch someone holds can see another
// batch's lines. Copies are deep and belong to no recycler. A batch of its
// own grows as lines come; one on a recycler's storage says how much more it
// takes without growing (room).
class LineBatch {
 public:
  static constexpr std::size_t kPadding = 64;

  class Iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = std::string_view;
    using difference_type = std::ptrdiff_t;
    using reference = std::string_view;
    using pointer = void;

    Iterator() = default;
    Iterator(const LineBatch* batch, std::size_t i) : batch_(batch), i_(i) {}
    std::string_view operator*() const { return (*batch_)[i_]; }
    Iterator& operator++() {
      ++i_;
      return *this;
    }
    Iterator operator++(int) {
      Iterator old = *this;
      ++i_;
      return old;
    }
    friend bool operator==(const Iterator& a, const Iterator& b) { return a.i_ == b.i_; }

   private:
    const LineBatch* batch_ = nullptr;
    std::size_t i_ = 0;
  };

  LineBatch() = default;
  LineBatch(std::initializer_list<std::string_view> lines) {
    for (std::string_view l : lines) append(l);
  }
  explicit LineBatch(const std::vector<std::string>& lines) {
    for (const std::string& l : lines) append(l);
  }
  LineBatch(const LineBatch& o) : storage_(o.storage_) {}
  LineBatch& operator=(const LineBatch& o) {
    if (this != &o) storage_ = o.storage_;
    return *this;
  }
  LineBatch(LineBatch&& o) noexcept : storage_(std::move(o.storage_)), home_(std::move(o.home_)) {
    o.storage_ = {};
  }
  LineBatch& operator=(LineBatch&& o) noexcept {
    if (this != &o) {
      release();
      storage_ = std::exchange(o.storage_, {});
      home_ = std::move(o.home_);
    }
    return *this;
  }
  ~LineBatch() { release(); }

  std::size_t size() const { return storage_.ends.size(); }
  bool empty() const { return storage_.ends.empty(); }
  // Bytes of the lines' text.
  std::size_t textBytes() const { return storage_.ends.empty() ? 0 : storage_.ends.back(); }

  std::string_view operator[](std::size_t i) const {
    const std::uint32_t begin = i == 0 ? 0 : storage_.ends[i - 1];
    return {storage_.text.data() + begin, storage_.ends[i] - begin};
  }
  std::string_view back() const { return (*this)[size() - 1]; }
  // Asks line i's bytes into the cache (nothing past the last line): done
  // a line or two before the line is read, their trip from memory (or from
  // the core whose thread wrote them) overlaps the work on the lines before.
  // A loop of __builtin_prefetch alone is one GCC may delete as work
  // without effect, so each cache line is asked for by an instruction the
  // compiler keeps.
  void prefetch(std::size_t i) const {
    if (i >= size()) return;
    const std::string_view line = (*this)[i];
    for (std::size_t at = 0; at < line.size() + 63; at += 64) prefetchByte(line.data() + at);
  }
  // Bytes of text that an append takes without growing the storage: what is
  // left of a recycler's storage, unlimited for a batch of its own.
  std::size_t room() const {
    if (!home_) return std::numeric_limits<std::size_t>::max();
    const std::size_t used = textBytes() + kPadding;
    return storage_.text.capacity() > used ? storage_.text.capacity() - used : 0;
  }
  Iterator begin() const { return {this, 0}; }
  Iterator end() const { return {this, size()}; }

  // Adds a line (its text, without the line feed) at the end.
  void append(std::string_view line) {
    const std::size_t at = textBytes();
    const std::size_t need = at + line.size() + kPadding;
    if (storage_.text.size() < need) {
      // Doubling, but within what the storage holds while the line fits:
      // a recycler's storage is only touched as far as lines fill it.
      std::size_t grown = std::max(need, 2 * storage_.text.size());
      if (need <= storage_.text.capacity()) grown = std::min(grown, storage_.text.capacity());
      storage_.text.resize(grown);
    }
    if (!line.empty()) std::memcpy(storage_.text.data() + at, line.data(), line.size());
    // The padding after the new last line reads as blanks.
    std::memset(storage_.text.data() + at + line.size(), ' ', kPadding);
    storage_.ends.push_back(static_cast<std::uint32_t>(at + line.size()));
  }

  // The lines as strings (for tests and messages).
  std::vector<std::string> strings() const { return {begin(), end()}; }

  friend bool operator==(const LineBatch& a, const LineBatch& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
      if (a[i] != b[i]) return false;
    }
    return true;
  }

 private:
  static void prefetchByte(const char* p) {
#if defined(__x86_64__)
    asm volatile("prefetcht0 %0" : : "m"(*p));
#elif defined(__aarch64__)
    asm volatile("prfm pldl1keep, %a0" : : "p"(p));
#else
    __builtin_prefetch(p);
#endif
  }
  friend class BatchRecycler;
  LineBatch(BatchRecycler::Storage storage, std::shared_ptr<BatchRecycler> home)
      : storage_(std::move(storage)), home_(std::move(home)) {}

  void release() {
    if (home_) std::exchange(home_, nullptr)->giveBack(std::exchange(storage_, {}));
  }

  BatchRecycler::Storage storage_;
  std::shared_ptr<BatchRecycler> home_;
};

// The lines of batches in order, as strings.
inline std::vector<std::string> lineTexts(const std::vector<LineBatch>& batches) {
  std::vector<std::string> out;
  for (const LineBatch& b : batches) out.insert(out.end(), b.begin(), b.end());
  return out;
}

inline std::optional<LineBatch> BatchRecycler::tryTake() {
  Storage storage;
  bool reused = false;
  {
    std::lock_guard lock(mu_);
    if (out_ >= limit_) {
      refused_ = true;
      return std::nullopt;
    }
    if (!spares_.empty()) {
      storage = std::move(spares_.back());
      spares_.pop_back();
      reused = true;
    } else {
      ++made_;
    }
    peakOut_ = std::max(peakOut_, ++out_);
  }
  if (!reused) {
    // Reserved, not filled: its pages are touched only as lines come.
    storage.text.reserve(kStorageBytes);
    storage.ends.reserve(kStorageLines);
  }
  return LineBatch(std::move(storage), shared_from_this());
}

inline LineBatch BatchRecycler::take() {
  std::optional<LineBatch> batch = tryTake();
  return batch ? std::move(*batch) : LineBatch();
}

inline void BatchRecycler::giveBack(Storage storage) {
  std::function<void()> notify;
  {
    std::lock_guard lock(mu_);
    --out_;
    // A pool keeps every storage it made; a recycler without a limit a few.
    const bool keep = limit_ != kNoLimit || spares_.size() < kMaxSpares;
    if (keep && storage.text.capacity() <= kMaxKeptBytes) {
      storage.ends.clear();
      spares_.push_back(std::move(storage));
    }
    if (refused_ && limit_ - out_ >= freeToWake_) {
      refused_ = false;
      notify = onFree_;
    }
  }
  // A storage not kept is freed on return, outside the lock.
  if (notify) notify();
}

}  // namespace brenvik
