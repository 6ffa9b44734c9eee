/*
 * Checks that a UniqueFd closes its descriptor once and only while it owns it. Real descriptors on
 * /dev/null are moved, reset, released and destroyed, and fcntl then tells whether the number is
 * still open. The checks rely on no other thread opening files meanwhile, since a closed number
 * can be handed out again at once.
 */
#include "core/unique_fd.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <optional>
#include <type_traits>
#include <utility>

namespace brenvik {
namespace {

// A copy would leave two owners that both close the same number.
static_assert(!std::is_copy_constructible_v<UniqueFd> && !std::is_copy_assignable_v<UniqueFd>);
static_assert(std::is_nothrow_move_constructible_v<UniqueFd> && std::is_nothrow_move_assignable_v<UniqueFd>);

// F_GETFD changes nothing and fails on a number that is not open, which makes it a plain probe.
bool isOpen(int fd) { return fd >= 0 && fcntl(fd, F_GETFD) != -1; }

int openNull() { return ::open("/dev/null", O_RDONLY | O_CLOEXEC); }

TEST(UniqueFd, ClosesWhatItHoldsExactlyOnce) {
  struct Case {
    const char* name;
    // Does something to an owner of fd; returns whether fd must still be
    // open afterwards (and who then owns it: `keep`).
    bool (*act)(std::optional<UniqueFd>& owner, UniqueFd& keep);
  } cases[] = {
      {"destroyed", [](std::optional<UniqueFd>& o, UniqueFd&) { return o.reset(), false; }},
      {"reset", [](std::optional<UniqueFd>& o, UniqueFd&) { return o->reset(), false; }},
      {"moved out, then the source destroyed",
       [](std::optional<UniqueFd>& o, UniqueFd& keep) {
         keep = std::move(*o);
         o.reset();
         return true;
       }},
      {"move-assigned over: the old one closes",
       [](std::optional<UniqueFd>& o, UniqueFd&) {
         *o = UniqueFd(openNull());
         // The new descriptor was opened while fd was still held, so it has another number and
         // cannot make fd look open.
         return false;
       }},
      {"moved onto itself",
       [](std::optional<UniqueFd>& o, UniqueFd& keep) {
         // The reference names the same object, so the next line is a true self-move. An
         // assignment that closed its old descriptor before taking the new one would lose fd here.
         UniqueFd& self = *o;
         *o = std::move(self);
         keep = std::move(*o);
         return true;
       }},
      {"reset to the same fd",
       [](std::optional<UniqueFd>& o, UniqueFd& keep) {
         // Closing the old number first would leave the owner holding a closed one.
         o->reset(o->get());
         keep = std::move(*o);
         return true;
       }},
      {"released",
       [](std::optional<UniqueFd>& o, UniqueFd& keep) {
         // release() gives the number up without closing it, so the o.reset() below has nothing
         // left to close.
         keep.reset(o->release());
         o.reset();
         return true;
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    UniqueFd keep;
    // The optional lets a case destroy the owner at a moment it chooses, by o.reset().
    std::optional<UniqueFd> owner(std::in_place, openNull());
    const int fd = owner->get();
    ASSERT_TRUE(isOpen(fd));
    const bool open = c.act(owner, keep);
    EXPECT_EQ(isOpen(fd), open);
    // When fd was to be closed, keep must still be empty, which get() reports as -1.
    EXPECT_EQ(keep.get(), open ? fd : -1);
  }
}

// A moved-from owner that is destroyed after its number was handed out
// again must not close the new descriptor.
TEST(UniqueFd, MovedFromOwnerNeverClosesAReusedNumber) {
  std::optional<UniqueFd> old(std::in_place, openNull());
  const int number = old->get();
  UniqueFd moved(std::move(*old));
  EXPECT_FALSE(*old);
  EXPECT_EQ(old->get(), -1);
  moved.reset();
  UniqueFd reused(openNull());
  ASSERT_EQ(reused.get(), number);  // the lowest free number comes back
  // Runs the destructor of the moved-from owner. Had it kept the old number, it would close the
  // descriptor that reused now holds.
  old.reset();
  EXPECT_TRUE(isOpen(reused.get()));
}

TEST(UniqueFd, EmptyHoldsNothing) {
  UniqueFd none;
  EXPECT_FALSE(none);
  EXPECT_EQ(none.release(), -1);
  // The failed open returns -1, which counts as holding nothing.
  UniqueFd failed(::open("/nonexistent/brenvik", O_RDONLY));
  EXPECT_FALSE(failed);
}

}  // namespace
}  // namespace brenvik
