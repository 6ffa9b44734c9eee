#pragma once

#include <memory>

#include "core/error.h"

namespace brenvik::term {

// An eventfd that any thread can signal to wake the loop's poll().
class Waker {
 public:
  static Result<std::shared_ptr<Waker>> create();
  ~Waker();
  Waker(const Waker&) = delete;
  Waker& operator=(const Waker&) = delete;

  int fd() const { return fd_; }
  void wake() const;   // any thread
  void drain() const;  // the loop, after poll() saw fd() readable

 private:
  explicit Waker(int fd) : fd_(fd) {}
  int fd_;
};

}  // namespace brenvik::term
