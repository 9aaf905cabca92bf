/*
 * Checks flat-field division from the inside out: how the background's mode is chosen, how one
 * pixel is divided, then whole bitmaps that depend on both. Values are tallied in order, because a
 * tie goes to the one met first, and the mode becomes the factor in image / background * mode.
 * Expected bytes are worked out by hand or taken from the image itself.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "flatfield/flat_field_divide.h"
#include "tests/test_images.h"

namespace {

uint8_t mode_of(const std::vector<uint8_t>& values) {
  value_table table{};
  for (uint8_t value : values) tally_value(table, value);
  return background_mode(table);
}

TEST(BackgroundMode, GreatestCountFirstMetWinsTies) {
  EXPECT_EQ(mode_of({7, 9, 9, 7}), 7);
  EXPECT_EQ(mode_of({9, 7, 7, 9}), 9);
  EXPECT_EQ(mode_of({5, 4, 3, 2, 1}), 5);
  EXPECT_EQ(mode_of({1, 2, 2, 3, 3, 3}), 3);
  EXPECT_EQ(mode_of({42}), 42);
}

TEST(BackgroundMode, ZeroOnlyWhenNothingElseOccurs) {
  EXPECT_EQ(mode_of({0, 0, 0, 8, 5, 5}), 5);
  EXPECT_EQ(mode_of({0, 0, 8, 0, 5, 5, 8}), 8);  // the tie among non-zero values
  EXPECT_EQ(mode_of({0, 0, 0}), 0);
  EXPECT_EQ(mode_of({}), 0);
}

// Fills the value table to its limit, where the last value met must still be counted again.
// Without the extra 255 all counts are 1 and the answer is 1: 0 was met first but yields to other
// values.
TEST(BackgroundMode, HoldsAll256Values) {
  std::vector<uint8_t> values;
  for (int v = 0; v < 256; ++v) values.push_back(static_cast<uint8_t>(v));
  values.push_back(255);  // the 256th distinct value, met last, counted twice
  EXPECT_EQ(mode_of(values), 255);
  values.pop_back();
  EXPECT_EQ(mode_of(values), 1);
}

// Results are rounded to nearest with halves going up, then limited to 255: 3 / 2 * 5 = 7.5 gives
// 8. Multiplying first would make 1 * 147 / 98 exactly 1.5 and give 2.
TEST(DividePixel, OrderOfOperations) {
  const struct {
    uint8_t image, background;
    int mode;
    uint8_t expected;
  } cases[] = {
      {100, 50, 120, 240}, {200, 50, 120, 255}, {1, 2, 1, 1},   {3, 2, 5, 8},
      {1, 3, 1, 0},        {1, 98, 147, 1},  // quotient first: just below 1.5
      {0, 0, 9, 0},        {0, 17, 200, 0},  {5, 0, 0, 0},    {5, 0, 100, 0},
      {255, 1, 255, 255},  {77, 77, 0, 0},   {254, 255, 255, 254},
  };
  for (const auto& c : cases)
    EXPECT_EQ(divide_pixel(c.image, c.background, c.mode), c.expected)
        << int(c.image) << " / " << int(c.background) << " * " << c.mode;
}

TEST(FlatFieldDivide, DividesByTheBackgroundScaledByItsMode) {
  // Scanline 0 first in memory: its first value decides the tie 60 vs 30.
  const std::vector<uint8_t> background_values{60, 30, 60, 30, 0, 30, 60};
  bitmap_ptr background = make_grey(7, 1, [&](unsigned x, unsigned) { return background_values[x]; });
  const std::vector<uint8_t> image_values{30, 30, 0, 200, 9, 45, 60};
  bitmap_ptr image = make_grey(7, 1, [&](unsigned x, unsigned) { return image_values[x]; });
  FreeImage_SetDotsPerMeterX(image.get(), 100);
  FreeImage_SetDotsPerMeterY(image.get(), 200);
  // Entry 10 no longer fits a grey ramp, so a result with a freshly made grey palette would fail
  // the comparison below.
  FreeImage_GetPalette(image.get())[10].rgbGreen = 1;

  bitmap_ptr result(flat_field_divide(image.get(), background.get()));
  ASSERT_NE(result, nullptr);
  // 30/60*60, 30/30*60, 0, 200/30*60 limited, background 0, 45/30*60, 60/60*60
  EXPECT_EQ(pixel_bytes(result.get()), (std::vector<uint8_t>{30, 60, 0, 255, 0, 90, 60}));
  EXPECT_EQ(std::memcmp(FreeImage_GetPalette(result.get()), FreeImage_GetPalette(image.get()), 1024), 0);
  EXPECT_EQ(FreeImage_GetDotsPerMeterX(result.get()), 100u);
  EXPECT_EQ(FreeImage_GetDotsPerMeterY(result.get()), 200u);
}

TEST(FlatFieldDivide, UniformBackgroundKeepsTheImageAndMostlyBlackOneDoesNotBlackIt) {
  auto image_pixel = [](unsigned x, unsigned y) { return static_cast<uint8_t>(x * 40 + y * 3); };
  bitmap_ptr image = make_grey(7, 3, image_pixel);
  bitmap_ptr uniform = make_grey(7, 3, [](unsigned, unsigned) { return 77; });
  // The mode is 77 too, so v / 77 * 77 must round back to v; cutting off the fraction could lose
  // one.
  bitmap_ptr same(flat_field_divide(image.get(), uniform.get()));
  EXPECT_EQ(pixel_bytes(same.get()), pixel_bytes(image.get()));

  // 0 is the most frequent background byte; the mode is 50, and only the
  // pixels over a zero background become 0.
  bitmap_ptr mostly_black = make_grey(7, 3, [](unsigned x, unsigned) { return x < 4 ? 0 : 50; });
  // Zeros outnumber fifties 12 to 9. Where the background is 50 it equals the mode, so the image
  // value comes back unchanged.
  std::vector<uint8_t> expected;
  for (unsigned y = 0; y < 3; ++y)
    for (unsigned x = 0; x < 7; ++x) expected.push_back(x < 4 ? 0 : image_pixel(x, y));
  for (auto divide : {flat_field_divide, flat_field_divide_reference}) {
    bitmap_ptr result(divide(image.get(), mostly_black.get()));
    EXPECT_EQ(pixel_bytes(result.get()), expected);
  }
  bitmap_ptr black = make_grey(7, 3, [](unsigned, unsigned) { return 0; });
  bitmap_ptr all_black(flat_field_divide(image.get(), black.get()));
  EXPECT_EQ(pixel_bytes(all_black.get()), std::vector<uint8_t>(21, 0));
}

}  // namespace
