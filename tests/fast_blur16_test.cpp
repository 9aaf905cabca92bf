// The fast blur of 16-bit samples against the reference, sample for sample:
// line lengths around the kernel's, bitmaps around a block's 32 lanes and
// narrower, several bands, negative strides, every thread count from 1 to 8,
// in every version of the line arithmetic.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "blur/fast_blur.h"
#include "blur/gaussian_blur.h"
#include "blur/simd/kernel_set.h"
#include "image/bitmap_view.h"
#include "testing/blur/convolve_line_fast.h"
#include "threads/thread_split.h"

namespace {

using line_kernels::kernel_set;

constexpr kernel_set kernel_sets[] = {kernel_set::avx512, kernel_set::avx2, kernel_set::sse2,
                                      kernel_set::plain};

std::string name_of(kernel_set set) {
  return std::string(" ") + line_kernels::kernel_set_name(set);
}

std::vector<double> gaussian_taps(double radius) {
  double* kernel = nullptr;
  const int32_t length = make_gaussian_kernel(radius, &kernel);
  std::vector<double> taps(kernel, kernel + length);
  std::free(kernel);
  return taps;
}

// Random samples over the whole range, or runs of 0 and of values at the top
// (65535 and just below), or both mixed: a store that cuts at 32767, wraps
// or rounds shows at the top, random samples show everything else.
void fill_samples(std::mt19937& random, uint16_t* samples, size_t count, int pattern) {
  std::uniform_int_distribution<int> sample(0, 65535);
  std::uniform_int_distribution<int> run_length(1, 40);
  size_t i = 0;
  while (i < count) {
    const int kind = pattern == 2 ? sample(random) % 3 : pattern;
    const size_t run = std::min<size_t>(static_cast<size_t>(run_length(random)), count - i);
    const int top = 65535 - sample(random) % 4;
    const uint16_t extreme = static_cast<uint16_t>(sample(random) < 32768 ? 0 : top);
    for (size_t k = 0; k < run; ++k, ++i)
      samples[i] = kind == 1 ? extreme : static_cast<uint16_t>(sample(random));
  }
}

TEST(ConvolveLineFast16, MatchesReferenceForEveryLength) {
  const std::vector<std::vector<double>> kernels = {
      {1.0},           gaussian_taps(0.0),   {0.1, 0.2, 0.4, 0.2, 0.1},
      gaussian_taps(0.255), gaussian_taps(10.0), gaussian_taps(100.0)};
  std::mt19937 random(4242);
  for (const std::vector<double>& kernel : kernels) {
    const auto length = static_cast<int32_t>(kernel.size());
    for (int32_t pixels = 1; pixels <= 3 * length + 2; ++pixels) {
      std::vector<uint16_t> source(static_cast<size_t>(pixels));
      fill_samples(random, source.data(), source.size(), pixels % 3);
      std::vector<uint16_t> expected(source.size());
      convolve_line16(kernel.data(), length, source.data(), expected.data(), pixels);
      for (const kernel_set set : kernel_sets) {
        std::vector<uint16_t> actual(source.size(), 0xAAAA);
        convolve_line_fast16(set, kernel.data(), length, source.data(), actual.data(), pixels);
        ASSERT_EQ(actual, expected) << "K " << length << " pixels " << pixels << name_of(set);
      }
    }
  }
}

FIBITMAP* random_bitmap16(std::mt19937& random, int width, int height) {
  FIBITMAP* bitmap = FreeImage_AllocateT(FIT_UINT16, width, height, 16);
  for (int y = 0; y < height; ++y)
    fill_samples(random, reinterpret_cast<uint16_t*>(FreeImage_GetScanLine(bitmap, y)),
                 static_cast<size_t>(width), y % 3);
  FreeImage_SetDotsPerMeterX(bitmap, 2835);
  FreeImage_SetDotsPerMeterY(bitmap, 3780);
  return bitmap;
}

std::vector<uint16_t> view_samples(const grey16_view& view) {
  std::vector<uint16_t> samples;
  for (unsigned y = 0; y < view.height; ++y)
    samples.insert(samples.end(), scanline(view, y), scanline(view, y) + view.width);
  return samples;
}

std::vector<uint16_t> bitmap_samples(FIBITMAP* bitmap) { return view_samples(view16_of(bitmap)); }

// A bitmap's samples laid out afresh `stride` bytes apart (negative: scanline
// 0 last in memory), in a buffer whose other bytes hold a mark.
struct laid_out16 {
  std::vector<uint16_t> buffer;
  writable_grey16_view view;
};

laid_out16 lay_out16(FIBITMAP* bitmap, ptrdiff_t stride) {
  const unsigned width = FreeImage_GetWidth(bitmap);
  const unsigned height = FreeImage_GetHeight(bitmap);
  const size_t step = static_cast<size_t>(stride < 0 ? -stride : stride) / sizeof(uint16_t);
  laid_out16 made{std::vector<uint16_t>(step * height, 0x5a5a), {}};
  uint16_t* first = made.buffer.data() + (stride < 0 ? (height - 1) * step : 0);
  made.view = {first, width, height, stride};
  const grey16_view from = view16_of(bitmap);
  for (unsigned y = 0; y < height; ++y)
    std::memcpy(scanline(made.view, y), scanline(from, y), width * sizeof(uint16_t));
  return made;
}

void expect_same_resolution(FIBITMAP* actual, FIBITMAP* source) {
  EXPECT_EQ(FreeImage_GetDotsPerMeterX(actual), FreeImage_GetDotsPerMeterX(source));
  EXPECT_EQ(FreeImage_GetDotsPerMeterY(actual), FreeImage_GetDotsPerMeterY(source));
}

// Blurs `source` with every thread count from 1 to 8 in every kernel set, as
// a new bitmap, into a given one and between views, and expects the
// reference's samples every time.
void expect_blur16_matches_reference(FIBITMAP* source, double radius, const std::string& label) {
  FIBITMAP* expected = gaussian_blur_reference(source, radius);
  ASSERT_NE(expected, nullptr);
  ASSERT_EQ(FreeImage_GetImageType(expected), FIT_UINT16);
  const std::vector<uint16_t> expected_samples = bitmap_samples(expected);
  const auto width = static_cast<ptrdiff_t>(FreeImage_GetWidth(source));
  const ptrdiff_t row = width * 2;
  for (const kernel_set set : kernel_sets) {
    for (int threads = 1; threads <= 8; ++threads) {
      set_thread_count(threads);
      const std::string where = label + " threads " + std::to_string(threads) + name_of(set);
      FIBITMAP* actual = fast_blur(source, radius, set);
      ASSERT_NE(actual, nullptr);
      EXPECT_EQ(FreeImage_GetImageType(actual), FIT_UINT16);
      EXPECT_EQ(bitmap_samples(actual), expected_samples) << where;
      expect_same_resolution(actual, source);
      FreeImage_Unload(actual);
      // Into a bitmap whose samples hold anything beforehand: every one is
      // written.
      FIBITMAP* destination = FreeImage_AllocateT(
          FIT_UINT16, static_cast<int>(width), static_cast<int>(FreeImage_GetHeight(source)), 16);
      ASSERT_NE(destination, nullptr);
      std::memset(FreeImage_GetBits(destination), 0xa5,
                  static_cast<size_t>(FreeImage_GetPitch(destination)) *
                      FreeImage_GetHeight(destination));
      ASSERT_TRUE(fast_blur_into(source, radius, destination, set));
      EXPECT_EQ(bitmap_samples(destination), expected_samples) << where << " into";
      expect_same_resolution(destination, source);
      FreeImage_Unload(destination);
      for (const auto& [from, to] : {std::pair{-row - 6, row}, std::pair{row + 10, -row}}) {
        const laid_out16 view_source = lay_out16(source, from);
        laid_out16 view_result = lay_out16(source, to);
        ASSERT_TRUE(fast_blur_view(grey16_view(view_source.view), radius, view_result.view, set));
        EXPECT_EQ(view_samples(view_result.view), expected_samples)
            << where << " views, strides " << from << " and " << to;
      }
    }
  }
  set_thread_count(0);
  FreeImage_Unload(expected);
}

TEST(GaussianBlurFast16, MatchesReferenceOnOddSizesAndThreadCounts) {
  const struct {
    int width;
    int height;
    double radius;
  } cases[] = {
      // Sides shorter than the kernel (K = 17 for radius 3, 45 for radius
      // 10), widths around a block's 32 lanes and a 64-byte share, and a
      // partial last block.
      {1, 1, 3.0},      {3, 1, 3.0},     {1, 3, 3.0},    {7, 5, 0.0},     {31, 9, 3.0},
      {32, 9, 3.0},     {33, 40, 3.0},   {64, 17, 2.0},  {65, 33, 0.0},   {13, 70, 10.0},
      {70, 13, 10.0},   {131, 97, 10.0},
      // Kernels the fast blur cuts to twice the longer side plus one.
      {10, 6, 4.0},     {10, 6, 4.5},    {9, 4, 500.0},
      // Scanlines longer than a row task's segment, alone and in groups with
      // scanlines left over; tall bitmaps of several bands, narrower than a
      // block and wider.
      {2500, 1, 100.0}, {2100, 3, 3.0},  {1100, 45, 2.0}, {1, 2500, 100.0}, {7, 400, 0.0},
      {40, 300, 1.0},   {33, 3000, 10.0},
  };
  std::mt19937 random(1616);
  for (const auto& c : cases) {
    FIBITMAP* source = random_bitmap16(random, c.width, c.height);
    const std::vector<uint16_t> before = bitmap_samples(source);
    expect_blur16_matches_reference(source, c.radius,
                                    std::to_string(c.width) + "x" + std::to_string(c.height) +
                                        " radius " + std::to_string(c.radius));
    EXPECT_EQ(bitmap_samples(source), before);
    FreeImage_Unload(source);
  }
}

TEST(GaussianBlurFast16, EntryPointsGiveA16BitResultAndRefuseOtherLayouts) {
  std::mt19937 random(31);
  FIBITMAP* source = random_bitmap16(random, 37, 29);
  FIBITMAP* expected = gaussian_blur_reference(source, 2.0);
  EXPECT_EQ(FreeImage_GetBPP(expected), 16u);
  EXPECT_EQ(FreeImage_GetPalette(expected), nullptr);
  expect_same_resolution(expected, source);

  FIBITMAP* blurred = gaussian_blur(source, 2.0);
  ASSERT_NE(blurred, nullptr);
  EXPECT_EQ(FreeImage_GetImageType(blurred), FIT_UINT16);
  EXPECT_EQ(FreeImage_GetBPP(blurred), 16u);
  EXPECT_EQ(bitmap_samples(blurred), bitmap_samples(expected));
  expect_same_resolution(blurred, source);
  FreeImage_Unload(blurred);

  FIBITMAP* fitting = FreeImage_AllocateT(FIT_UINT16, 37, 29, 16);
  ASSERT_TRUE(gaussian_blur_into(source, 2.0, fitting));
  EXPECT_EQ(bitmap_samples(fitting), bitmap_samples(expected));
  FreeImage_Unload(fitting);

  // Another type of the same depth, or bytes, is another layout.
  for (const FREE_IMAGE_TYPE type : {FIT_INT16, FIT_BITMAP}) {
    FIBITMAP* other = FreeImage_AllocateT(type, 37, 29, 16);
    ASSERT_NE(other, nullptr);
    EXPECT_FALSE(gaussian_blur_into(source, 2.0, other)) << type;
    FreeImage_Unload(other);
  }

  const writable_grey16_view from = view16_of(source);
  const laid_out16 result = lay_out16(source, 37 * 2);
  ASSERT_TRUE(gaussian_blur_view(grey16_view(from), 2.0, result.view));
  EXPECT_EQ(view_samples(result.view), bitmap_samples(expected));
  writable_grey16_view shorter = result.view;
  shorter.height -= 1;
  EXPECT_FALSE(gaussian_blur_view(grey16_view(from), 2.0, shorter));
  // A scanline that starts within a sample is refused, not read unaligned.
  writable_grey16_view odd = result.view;
  odd.stride += 1;
  odd.height = 1;
  grey16_view odd_source = from;
  odd_source.height = 1;
  EXPECT_FALSE(gaussian_blur_view(odd_source, 2.0, odd));
  odd_source.stride += 1;
  writable_grey16_view one_row = result.view;
  one_row.height = 1;
  EXPECT_FALSE(gaussian_blur_view(odd_source, 2.0, one_row));
  FreeImage_Unload(expected);
  FreeImage_Unload(source);
}

}  // namespace
