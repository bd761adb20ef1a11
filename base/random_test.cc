#include "base/random.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace quilmar::base {
namespace {

TEST(RandomTest, FillsAndDiffers) {
  // Larger than one getrandom call returns at once (32 MiB), to exercise the
  // short-read loop on Linux; on Windows it spans several BCrypt calls' worth.
  for (std::size_t size : {std::size_t{16}, std::size_t{40} * 1024 * 1024}) {
    std::vector<std::uint8_t> a(size, 0), b(size, 0);
    ASSERT_TRUE(fill_random(a).ok()) << size;
    ASSERT_TRUE(fill_random(b).ok()) << size;
    EXPECT_NE(a, b) << size;
    // The tail is filled too, not just the first chunk.
    const auto tail = std::min<std::size_t>(size, 64);
    EXPECT_FALSE(std::all_of(a.end() - static_cast<std::ptrdiff_t>(tail), a.end(),
                             [](std::uint8_t x) { return x == 0; }))
        << size;
  }
  EXPECT_TRUE(fill_random({}).ok());
}

}  // namespace
}  // namespace quilmar::base
