/*
 * Checks the icon-side fallback and the blue-green-red to red-green-blue conversion, including the
 * case where the mask supplies alpha.
 */
#include "src/default_icon.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace quilmar {
namespace {

using Pixels = std::vector<std::uint8_t>;

TEST(DefaultIconTest, IconSideFallsBackTo32) {
  EXPECT_EQ(icon_side(48), 48);
  EXPECT_EQ(icon_side(0), 32);
  EXPECT_EQ(icon_side(-1), 32);
}

TEST(DefaultIconTest, PixelsBecomeRgbaWithAlphaFromTheMaskOnlyWhenNoneIsSet) {
  struct Case {
    const char* name;
    Pixels bgra;
    Pixels mask;
    Pixels rgba;
  };
  // In the second case both alphas are 0, so the mask decides: mask byte 0 gives 255 and mask byte
  // 255 gives 0. In the third, mask byte 1 makes the pixel transparent.
  const Case cases[] = {
      {"own alpha kept, mask ignored",
       {1, 2, 3, 200, 4, 5, 6, 0},
       {0, 0, 0, 0, 255, 255, 255, 0},
       {3, 2, 1, 200, 6, 5, 4, 0}},
      {"no alpha: mask 0 opaque, else transparent",
       {1, 2, 3, 0, 4, 5, 6, 0},
       {0, 9, 9, 9, 255, 0, 0, 0},
       {3, 2, 1, 255, 6, 5, 4, 0}},
      {"only the mask's first byte counts", {7, 8, 9, 0}, {1, 0, 0, 0}, {9, 8, 7, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(icon_rgba(c.bgra, c.mask), c.rgba);
  }
}

}  // namespace
}  // namespace quilmar
