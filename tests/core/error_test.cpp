/*
 * Checks that an Error keeps its cause and prints the whole chain with the outermost context
 * first, and that a code set on the innermost error is still found from outside. The later tests
 * cover Result, which holds a value or an Error, and errnoError, which builds its cause from
 * errno.
 */
#include "core/error.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>

namespace brenvik {
namespace {

TEST(Error, WrapPrintsContextThenCause) {
  const Error root("connection refused");
  const Error dial = Error::wrap("dial 127.0.0.1:22", root);
  const Error top = Error::wrap("auth setup failed", dial);
  EXPECT_EQ(top.what(), "auth setup failed: dial 127.0.0.1:22: connection refused");
  ASSERT_NE(top.cause(), nullptr);
  EXPECT_EQ(top.cause()->what(), "dial 127.0.0.1:22: connection refused");
  // Wrapping leaves the wrapped error as it was: the context goes into the new one.
  EXPECT_EQ(root.what(), "connection refused");
}

TEST(Error, CodeIsFoundThroughWrapping) {
  const Error missing("key is passphrase-protected", ErrorCode::kPassphraseMissing);
  // The outer error is given no code of its own, so is() has to look down the causes.
  EXPECT_TRUE(Error::wrap("parse key", missing).is(ErrorCode::kPassphraseMissing));
  EXPECT_FALSE(Error("other").is(ErrorCode::kPassphraseMissing));
}

TEST(Error, ResultCarriesEitherValueOrError) {
  auto half = [](int n) -> Result<int> {
    if (n % 2 != 0) return fail("odd");
    return n / 2;
  };
  EXPECT_EQ(half(4).value(), 2);
  ASSERT_FALSE(half(3).has_value());
  EXPECT_EQ(half(3).error().what(), "odd");
}

// The cause is the errno the failed call left, whatever the context's text.
TEST(Error, ErrnoErrorNamesTheFailedCallsCause) {
  struct Case {
    int err;
    const char* context;
    const char* want;
  } cases[] = {
      {ENOENT, "open /etc/none", "open /etc/none: No such file or directory"},
      {EBADF, "poll", "poll: Bad file descriptor"},
      {EINTR, "", ": Interrupted system call"},
  };
  for (const auto& c : cases) {
    // Set right before the call, as any library call in between could change errno.
    errno = c.err;
    const Error e = errnoError(c.context);
    EXPECT_EQ(e.what(), c.want);
    ASSERT_NE(e.cause(), nullptr);
    // message() is the context alone, while what() adds the separator and the cause, even after an
    // empty context.
    EXPECT_EQ(e.message(), c.context);
  }
  // From a real failed call.
  ASSERT_LT(::open("/nonexistent/brenvik", O_RDONLY), 0);
  EXPECT_EQ(errnoError("open").what(), "open: No such file or directory");
}

}  // namespace
}  // namespace brenvik
