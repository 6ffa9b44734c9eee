#include "core/error.h"

#include <gtest/gtest.h>

namespace brenvik {
namespace {

TEST(Error, WrapPrintsContextThenCause) {
  const Error root("connection refused");
  const Error dial = Error::wrap("dial 127.0.0.1:22", root);
  const Error top = Error::wrap("auth setup failed", dial);
  EXPECT_EQ(top.what(), "auth setup failed: dial 127.0.0.1:22: connection refused");
  ASSERT_NE(top.cause(), nullptr);
  EXPECT_EQ(top.cause()->what(), "dial 127.0.0.1:22: connection refused");
  EXPECT_EQ(root.what(), "connection refused");
}

TEST(Error, CodeIsFoundThroughWrapping) {
  const Error missing("key is passphrase-protected", ErrorCode::kPassphraseMissing);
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

}  // namespace
}  // namespace brenvik
