#pragma once

#include <memory>
#include <utility>

#include "core/error.h"
#include "core/unique_fd.h"

namespace brenvik::term {

// An eventfd that any thread can signal to wake the loop's poll().
class Waker {
 public:
  static Result<std::shared_ptr<Waker>> create();
  Waker(const Waker&) = delete;
  Waker& operator=(const Waker&) = delete;

  int fd() const { return fd_.get(); }
  void wake() const;   // any thread
  void drain() const;  // the loop, after poll() saw fd() readable

 private:
  explicit Waker(UniqueFd fd) : fd_(std::move(fd)) {}
  UniqueFd fd_;
};

}  // namespace brenvik::term
