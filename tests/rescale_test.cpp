// The threaded bicubic rescale against FreeImage_Rescale, byte for byte:
// reductions and enlargements by the ratios reduced mode uses, one side
// changing or both, sides of one pixel, every thread count from 1 to 8, with
// the vector path on and off.
#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "blur/gaussian_blur.h"
#include "resample/bicubic_rescale.h"
#include "tests/test_images.h"

namespace {

struct rescale_case {
  unsigned width, height, out_width, out_height;
};

std::string case_name(const rescale_case& c) {
  return std::to_string(c.width) + "x" + std::to_string(c.height) + "_to_" +
         std::to_string(c.out_width) + "x" + std::to_string(c.out_height);
}

std::vector<rescale_case> rescale_cases() {
  return {
      // Reduced mode's pair at ratio 3, and other ratios, both ways.
      {1000, 750, 333, 250}, {333, 250, 1000, 750},
      {301, 97, 150, 48},    {150, 48, 301, 97},
      {257, 129, 64, 32},    {64, 32, 257, 129},
      {100, 70, 14, 10},     {14, 10, 100, 70},
      {45, 33, 1, 1},        {1, 1, 45, 33},
      // One side only, and one side shrinking while the other grows.
      {123, 40, 41, 40},     {41, 40, 123, 40},
      {40, 123, 40, 41},     {40, 41, 40, 123},
      {90, 20, 30, 60},      {20, 90, 60, 30},
      // Lines of one pixel, and tiny ratios near 1.
      {1, 200, 1, 66},       {200, 1, 66, 1},
      {17, 17, 16, 18},      {16, 18, 17, 17},
      {2, 2, 5, 3},
  };
}

// Random bytes mixed with runs of 0 and 255, where the filter's negative
// lobes push sums below 0 and above 255.
bitmap_ptr make_source(const rescale_case& c) {
  std::mt19937 random(c.width * 131u + c.height);
  std::uniform_int_distribution<int> byte(0, 255);
  return make_grey(c.width, c.height, [&](unsigned x, unsigned y) -> uint8_t {
    if ((x / 5 + y / 3) % 3 == 0) return ((x + y) / 4) % 2 ? 255 : 0;
    return static_cast<uint8_t>(byte(random));
  });
}

void expect_same_bitmap(FIBITMAP* expected, FIBITMAP* actual, const std::string& what) {
  ASSERT_NE(actual, nullptr) << what;
  ASSERT_EQ(FreeImage_GetBPP(actual), FreeImage_GetBPP(expected)) << what;
  ASSERT_EQ(FreeImage_GetWidth(actual), FreeImage_GetWidth(expected)) << what;
  ASSERT_EQ(FreeImage_GetHeight(actual), FreeImage_GetHeight(expected)) << what;
  EXPECT_EQ(FreeImage_GetColorType(actual), FreeImage_GetColorType(expected)) << what;
  EXPECT_EQ(FreeImage_GetDotsPerMeterX(actual), FreeImage_GetDotsPerMeterX(expected)) << what;
  EXPECT_EQ(FreeImage_GetDotsPerMeterY(actual), FreeImage_GetDotsPerMeterY(expected)) << what;
  if (FreeImage_GetBPP(expected) == 8) {
    EXPECT_EQ(std::memcmp(FreeImage_GetPalette(actual), FreeImage_GetPalette(expected),
                          256 * sizeof(RGBQUAD)),
              0)
        << what;
  }
  EXPECT_TRUE(pixel_bytes(actual) == pixel_bytes(expected)) << what;
}

// GoogleTest names the case by this, not by a dump of its bytes.
void PrintTo(const rescale_case& c, std::ostream* out) { *out << case_name(c); }

class BicubicRescale : public ::testing::TestWithParam<rescale_case> {};

TEST_P(BicubicRescale, GivesFreeImagesBitmapOnEveryThreadCount) {
  const rescale_case& c = GetParam();
  const bitmap_ptr source = make_source(c);
  FreeImage_SetDotsPerMeterX(source.get(), 3937);
  FreeImage_SetDotsPerMeterY(source.get(), 1234);
  ASSERT_TRUE(rescale_covers(source.get()));
  const bitmap_ptr expected(FreeImage_Rescale(source.get(), static_cast<int>(c.out_width),
                                              static_cast<int>(c.out_height), FILTER_BICUBIC));
  ASSERT_NE(expected, nullptr);
  for (const bool vector : {true, false}) {
    const rescale_loops loops = vector ? rescale_loops::widest : rescale_loops::plain;
    for (int threads = 1; threads <= 8; ++threads) {
      const bitmap_ptr actual(
          rescale_bicubic(source.get(), c.out_width, c.out_height, threads, loops));
      expect_same_bitmap(expected.get(), actual.get(),
                         std::to_string(threads) + " threads, vector path " +
                             (vector ? "on" : "off"));
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, BicubicRescale, ::testing::ValuesIn(rescale_cases()),
                         [](const auto& info) { return case_name(info.param); });

// Weights of a reduction by 3 span a window of 13 source pixels (12 once a
// trailing zero is dropped), shrink at the edges and sum to 1 within
// rounding; an enlargement's cover 4 or 5.
TEST(BicubicWeights, WindowsFollowTheRatio) {
  const bicubic_weights reduce = make_bicubic_weights(333, 1000);
  const bicubic_weights enlarge = make_bicubic_weights(1000, 333);
  for (const bicubic_weights* table : {&reduce, &enlarge}) {
    for (const bicubic_contribution& c : table->outputs) {
      double sum = 0;
      for (uint32_t i = 0; i < c.count; ++i) sum += table->weights[c.weights + i];
      EXPECT_NEAR(sum, 1.0, 1e-12);
    }
  }
  EXPECT_GE(reduce.outputs[166].count, 12u);
  EXPECT_LE(reduce.outputs[166].count, 13u);
  EXPECT_LT(reduce.outputs[0].count, 13u);
  EXPECT_EQ(reduce.outputs[0].first, 0u);
  EXPECT_LE(reduce.outputs[332].first + reduce.outputs[332].count, 1000u);
  EXPECT_GE(enlarge.outputs[500].count, 4u);
  EXPECT_LE(enlarge.outputs[500].count, 5u);
}

// Bitmaps it does not compute itself go to the library, with its answers.
TEST(BicubicRescale, LeavesOtherBitmapsToTheLibrary) {
  bitmap_ptr colour(FreeImage_Allocate(30, 20, 24));
  bitmap_ptr inverted = make_grey(30, 20, [](unsigned x, unsigned y) { return uint8_t(x * 7 + y); });
  RGBQUAD* palette = FreeImage_GetPalette(inverted.get());
  for (int i = 0; i < 256; ++i)
    palette[i].rgbRed = palette[i].rgbGreen = palette[i].rgbBlue = static_cast<BYTE>(255 - i);
  for (FIBITMAP* source : {colour.get(), inverted.get()}) {
    EXPECT_FALSE(rescale_covers(source));
    const bitmap_ptr expected(FreeImage_Rescale(source, 10, 7, FILTER_BICUBIC));
    const bitmap_ptr actual(rescale_bicubic(source, 10, 7, 3));
    expect_same_bitmap(expected.get(), actual.get(), "uncovered");
  }
  const bitmap_ptr grey = make_grey(9, 9, [](unsigned x, unsigned) { return uint8_t(x); });
  EXPECT_EQ(rescale_bicubic(grey.get(), 0, 5, 2), nullptr);
  EXPECT_EQ(rescale_bicubic(grey.get(), 5, 0, 2), nullptr);
  const bitmap_ptr same(rescale_bicubic(grey.get(), 9, 9, 2));
  expect_same_bitmap(grey.get(), same.get(), "same size");
}

}  // namespace
