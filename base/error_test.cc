/*
 * Checks that wrap and wrap_error put the outer context before the inner text, chain repeatedly,
 * and leave successes, including a successful Status, untouched.
 */
#include "base/error.h"

#include <gtest/gtest.h>

namespace quilmar::base {
namespace {

Result<int> fail_inner() { return Error("runtime error"); }

TEST(ErrorTest, WrapChainsOuterBeforeInner) {
  Result<int> r = fail_inner().wrap_error("Failed to setup app");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "Failed to setup app: runtime error");
  // Each wrap adds to the front, so wrapping "c" in "b" then "a" reads "a: b: c".
  EXPECT_EQ(Error("c").wrap("b").wrap("a").message(), "a: b: c");
}

TEST(ErrorTest, SuccessPassesThroughWrap) {
  Result<int> r = Result<int>(7).wrap_error("outer");
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(*r, 7);
  Status s = Status().wrap_error("outer");
  EXPECT_TRUE(s.ok());
  Status f = Status(Error("inner")).wrap_error("outer");
  EXPECT_EQ(f.error().message(), "outer: inner");
}

}  // namespace
}  // namespace quilmar::base
