// The fast blur and correction against the straightforward versions, byte for
// byte: every line length around the kernel's, several channel counts, odd
// bitmap sizes, every thread count from 1 to 8, in every version of the line
// arithmetic (AVX2, SSE2, plain).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <future>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "blur/fast_blur.h"
#include "blur/gaussian_blur.h"
#include "blur/simd/kernel_set.h"
#include "correction/correction.h"
#include "flatfield/flat_field_divide.h"
#include "testing/blur/convolve_line_fast.h"
#include "threads/thread_split.h"

namespace {

struct kernel_case {
  std::string name;
  std::vector<double> taps;
};

std::vector<double> gaussian_taps(double radius) {
  double* kernel = nullptr;
  const int32_t length = make_gaussian_kernel(radius, &kernel);
  std::vector<double> taps(kernel, kernel + length);
  std::free(kernel);
  return taps;
}

std::vector<kernel_case> kernel_cases() {
  return {
      {"K1", {1.0}},
      {"K5", gaussian_taps(0.0)},
      // Taps that are not exact as doubles: a fused multiply-add or another
      // summation order changes floored results here.
      {"K5_inexact", {0.1, 0.2, 0.4, 0.2, 0.1}},
      {"K7_zero_outer_taps", gaussian_taps(0.255)},
      {"K45", gaussian_taps(10.0)},
      {"K405", gaussian_taps(100.0)},
  };
}

// Random bytes, runs of 0 and 255, or both mixed: the extremes show sums that
// land on or just below whole numbers, random bytes everything else.
void fill_bytes(std::mt19937& random, uint8_t* bytes, size_t count, int pattern) {
  std::uniform_int_distribution<int> byte(0, 255);
  std::uniform_int_distribution<int> run_length(1, 40);
  size_t i = 0;
  while (i < count) {
    const int kind = pattern == 2 ? byte(random) % 3 : pattern;
    const size_t run = std::min<size_t>(static_cast<size_t>(run_length(random)), count - i);
    const uint8_t extreme = byte(random) < 128 ? 0 : 255;
    for (size_t k = 0; k < run; ++k, ++i)
      bytes[i] = kind == 1 ? extreme : static_cast<uint8_t>(byte(random));
  }
}

using line_kernels::kernel_set;

// Every version of the line arithmetic: AVX-512 and AVX2 (each the widest
// the CPU has where it lacks them), SSE2 and the plain one.
constexpr kernel_set kernel_sets[] = {kernel_set::avx512, kernel_set::avx2, kernel_set::sse2,
                                      kernel_set::plain};

std::string name_of(kernel_set set) { return std::string(" ") + line_kernels::kernel_set_name(set); }

TEST(ConvolveLineFast, MatchesReferenceForEveryLengthAndChannelCount) {
  std::mt19937 random(12345);
  for (const kernel_case& kernel : kernel_cases()) {
    const auto length = static_cast<int32_t>(kernel.taps.size());
    for (int32_t channels = 1; channels <= 4; ++channels) {
      for (int32_t pixels = 1; pixels <= 3 * length + 2; ++pixels) {
        const size_t bytes = static_cast<size_t>(pixels) * channels;
        std::vector<uint8_t> source(bytes);
        fill_bytes(random, source.data(), bytes, pixels % 3);
        std::vector<uint8_t> expected(bytes);
        convolve_line(kernel.taps.data(), length, source.data(), expected.data(), pixels, channels);
        for (const kernel_set set : kernel_sets) {
          std::vector<uint8_t> actual(bytes, 0xAA);
          convolve_line_fast(set, kernel.taps.data(), length, source.data(), actual.data(), pixels,
                             channels);
          ASSERT_EQ(actual, expected) << kernel.name << " channels " << channels << " pixels "
                                      << pixels << name_of(set);
        }
      }
    }
  }
}

// The program takes the widest set the CPU has; a set wider than the CPU
// runs is narrowed.
TEST(ConvolveLineFast, VectorPathIsUsedWhereTheCpuHasIt) {
  const bool avx2 = __builtin_cpu_supports("avx2") != 0;
  const bool avx512 = avx2 && __builtin_cpu_supports("avx512f") != 0;
  const kernel_set widest = avx512 ? kernel_set::avx512 : avx2 ? kernel_set::avx2 : kernel_set::sse2;
  EXPECT_EQ(line_kernels::widest_kernel_set(), widest);
  EXPECT_EQ(line_kernels::usable_kernel_set(kernel_set::avx512), widest);
  EXPECT_EQ(line_kernels::usable_kernel_set(kernel_set::avx2),
            avx2 ? kernel_set::avx2 : kernel_set::sse2);
  EXPECT_EQ(line_kernels::usable_kernel_set(kernel_set::sse2), kernel_set::sse2);
  EXPECT_EQ(line_kernels::usable_kernel_set(kernel_set::plain), kernel_set::plain);
  EXPECT_EQ(vector_path_in_use(), avx2);
}

FIBITMAP* random_bitmap(std::mt19937& random, int width, int height, int bits_per_pixel) {
  FIBITMAP* bitmap = FreeImage_Allocate(width, height, bits_per_pixel, 0, 0, 0);
  const size_t row_bytes = static_cast<size_t>(width) * (bits_per_pixel / 8);
  for (int y = 0; y < height; ++y)
    fill_bytes(random, FreeImage_GetScanLine(bitmap, y), row_bytes, y % 3);
  FreeImage_SetDotsPerMeterX(bitmap, 2835);
  FreeImage_SetDotsPerMeterY(bitmap, 3780);
  return bitmap;
}

// Pixel bytes of every scanline, without the padding up to the pitch.
std::vector<uint8_t> pixel_bytes(FIBITMAP* bitmap) {
  const size_t row_bytes =
      static_cast<size_t>(FreeImage_GetWidth(bitmap)) * (FreeImage_GetBPP(bitmap) / 8);
  std::vector<uint8_t> bytes;
  for (unsigned y = 0; y < FreeImage_GetHeight(bitmap); ++y) {
    const uint8_t* row = FreeImage_GetScanLine(bitmap, static_cast<int>(y));
    bytes.insert(bytes.end(), row, row + row_bytes);
  }
  return bytes;
}

struct bitmap_case {
  int width;
  int height;
  int bits_per_pixel;
  double radius;
};

// An 8-bit bitmap's pixels laid out afresh in memory: `stride` apart (its
// sign says whether scanline 0 is the first row in memory or the last), in
// a buffer whose other bytes hold a mark.
struct laid_out {
  std::vector<uint8_t> buffer;
  writable_grey_view view;
};

laid_out lay_out(FIBITMAP* bitmap, ptrdiff_t stride) {
  const unsigned width = FreeImage_GetWidth(bitmap);
  const unsigned height = FreeImage_GetHeight(bitmap);
  const size_t step = static_cast<size_t>(stride < 0 ? -stride : stride);
  laid_out made{std::vector<uint8_t>(step * height, 0x5a), {}};
  uint8_t* first = made.buffer.data() + (stride < 0 ? (height - 1) * step : 0);
  made.view = {first, width, height, stride};
  for (unsigned y = 0; y < height; ++y)
    std::memcpy(scanline(made.view, y), FreeImage_GetScanLine(bitmap, static_cast<int>(y)), width);
  return made;
}

std::vector<uint8_t> view_bytes(const grey_view& view) {
  std::vector<uint8_t> bytes;
  for (unsigned y = 0; y < view.height; ++y)
    bytes.insert(bytes.end(), scanline(view, y), scanline(view, y) + view.width);
  return bytes;
}

// Blurs `source` with every thread count from 1 to 8, with and without the
// vector path, and expects the reference's bytes every time.
void expect_blur_matches_reference(FIBITMAP* source, double radius, const std::string& label) {
  FIBITMAP* expected = gaussian_blur_reference(source, radius);
  ASSERT_NE(expected, nullptr);
  const std::vector<uint8_t> expected_bytes = pixel_bytes(expected);
  for (const kernel_set set : kernel_sets) {
    for (int threads = 1; threads <= 8; ++threads) {
      set_thread_count(threads);
      FIBITMAP* actual = fast_blur(source, radius, set);
      ASSERT_NE(actual, nullptr);
      EXPECT_EQ(pixel_bytes(actual), expected_bytes)
          << label << " threads " << threads << name_of(set);
      EXPECT_EQ(FreeImage_GetDotsPerMeterX(actual), FreeImage_GetDotsPerMeterX(source));
      EXPECT_EQ(FreeImage_GetDotsPerMeterY(actual), FreeImage_GetDotsPerMeterY(source));
      FreeImage_Unload(actual);
      // The same bytes written into a bitmap allocated beforehand, whose
      // pixels hold anything: every one is written.
      FIBITMAP* destination = FreeImage_Allocate(
          static_cast<int>(FreeImage_GetWidth(source)), static_cast<int>(FreeImage_GetHeight(source)),
          static_cast<int>(FreeImage_GetBPP(source)), 0, 0, 0);
      ASSERT_NE(destination, nullptr);
      std::memset(FreeImage_GetBits(destination), 0xa5,
                  static_cast<size_t>(FreeImage_GetPitch(destination)) *
                      FreeImage_GetHeight(destination));
      ASSERT_TRUE(fast_blur_into(source, radius, destination, set));
      EXPECT_EQ(pixel_bytes(destination), expected_bytes)
          << label << " into a given bitmap, threads " << threads << name_of(set);
      EXPECT_EQ(FreeImage_GetDotsPerMeterX(destination), FreeImage_GetDotsPerMeterX(source));
      EXPECT_EQ(FreeImage_GetDotsPerMeterY(destination), FreeImage_GetDotsPerMeterY(source));
      FreeImage_Unload(destination);
      if (FreeImage_GetBPP(source) != 8) continue;
      // From and to views of the same pixels with strides of their own,
      // scanline 0 last in memory or first.
      const auto width = static_cast<ptrdiff_t>(FreeImage_GetWidth(source));
      for (const auto& [from, to] : {std::pair{-width - 3, width}, std::pair{width + 5, -width}}) {
        const laid_out view_source = lay_out(source, from);
        laid_out view_result = lay_out(source, to);
        ASSERT_TRUE(fast_blur_view(view_source.view, radius, view_result.view, set));
        EXPECT_EQ(view_bytes(view_result.view), expected_bytes)
            << label << " views, strides " << from << " and " << to << ", threads " << threads
            << name_of(set);
      }
    }
  }
  set_thread_count(0);
  FreeImage_Unload(expected);
}

TEST(GaussianBlurFast, MatchesReferenceOnOddSizesDepthsAndThreadCounts) {
  // Widths that are not a multiple of 4 (pitch wider than the row), sides
  // shorter than the kernel (K = 17 for radius 3, 45 for radius 10), more
  // than one 32-byte column block, and a partial last block.
  const bitmap_case cases[] = {
      {1, 1, 8, 3.0},    {3, 1, 8, 3.0},    {1, 3, 8, 3.0},    {7, 5, 8, 0.0},
      {13, 70, 8, 10.0}, {70, 13, 8, 10.0}, {33, 47, 8, 3.0},  {131, 97, 8, 10.0},
      {67, 41, 16, 3.0}, {29, 30, 24, 3.0}, {45, 44, 24, 10.0}, {17, 23, 32, 0.0},
      {50, 61, 32, 3.0},
      // Kernels longer than twice the longer side plus one, which the fast
      // blur cuts to that length (K = 21 for radius 4 is not cut at a
      // longer side of 10, K = 23 for radius 4.5 is), and far longer ones.
      {10, 6, 8, 4.0},   {10, 6, 8, 4.5},   {1, 1, 8, 500.0},  {9, 4, 8, 500.0},
      {40, 3, 24, 2000.0},
      // Scanlines longer than a row task's segment, alone (convolved along
      // the line) and in groups with scanlines left over; bitmaps tall
      // enough for several bands, narrower than a block and wider, so that
      // bands read their neighbours' rows from the copies made for them.
      {2500, 1, 8, 100.0}, {2100, 3, 8, 3.0},  {1100, 45, 24, 2.0},  {3000, 33, 8, 0.0},
      {1, 2500, 8, 100.0}, {7, 400, 8, 0.0},   {40, 300, 8, 1.0},    {5, 3000, 24, 10.0},
  };
  std::mt19937 random(777);
  for (const bitmap_case& c : cases) {
    FIBITMAP* source = random_bitmap(random, c.width, c.height, c.bits_per_pixel);
    expect_blur_matches_reference(source, c.radius,
                                  std::to_string(c.width) + "x" + std::to_string(c.height) + "x" +
                                      std::to_string(c.bits_per_pixel) + " radius " +
                                      std::to_string(c.radius));
    FreeImage_Unload(source);
  }
}

TEST(GaussianBlurFast, PaletteIsCopiedAndSourceUnchanged) {
  std::mt19937 random(5);
  FIBITMAP* source = random_bitmap(random, 37, 29, 8);
  RGBQUAD* palette = FreeImage_GetPalette(source);
  for (int i = 0; i < 256; ++i)
    palette[i] = RGBQUAD{static_cast<BYTE>(i), static_cast<BYTE>(255 - i), 7, 0};
  const std::vector<uint8_t> before = pixel_bytes(source);
  FIBITMAP* blurred = gaussian_blur(source, 2.0);
  ASSERT_NE(blurred, nullptr);
  EXPECT_EQ(pixel_bytes(source), before);
  EXPECT_EQ(std::memcmp(FreeImage_GetPalette(blurred), palette, 256 * sizeof(RGBQUAD)), 0);
  FreeImage_Unload(blurred);
  FreeImage_Unload(source);
}

TEST(GaussianBlurFast, IntoABitmapCopiesThePaletteAndRefusesOtherLayouts) {
  std::mt19937 random(11);
  FIBITMAP* source = random_bitmap(random, 37, 29, 8);
  RGBQUAD* palette = FreeImage_GetPalette(source);
  for (int i = 0; i < 256; ++i)
    palette[i] = RGBQUAD{static_cast<BYTE>(255 - i), static_cast<BYTE>(i), 9, 0};
  const std::vector<uint8_t> before = pixel_bytes(source);
  FIBITMAP* fitting = FreeImage_Allocate(37, 29, 8, 0, 0, 0);
  ASSERT_TRUE(gaussian_blur_into(source, 2.0, fitting));
  EXPECT_EQ(pixel_bytes(source), before);
  EXPECT_EQ(std::memcmp(FreeImage_GetPalette(fitting), palette, 256 * sizeof(RGBQUAD)), 0);
  FreeImage_Unload(fitting);

  const struct {
    int width, height, bits_per_pixel;
    FREE_IMAGE_TYPE type;
  } others[] = {
      {36, 29, 8, FIT_BITMAP},  {38, 29, 8, FIT_BITMAP},  {37, 28, 8, FIT_BITMAP},
      {37, 30, 8, FIT_BITMAP},  {37, 29, 24, FIT_BITMAP}, {37, 29, 16, FIT_UINT16},
      {29, 37, 8, FIT_BITMAP},
  };
  for (const auto& other : others) {
    FIBITMAP* destination = FreeImage_AllocateT(other.type, other.width, other.height,
                                                other.bits_per_pixel, 0, 0, 0);
    ASSERT_NE(destination, nullptr);
    const std::vector<uint8_t> untouched = pixel_bytes(destination);
    EXPECT_FALSE(gaussian_blur_into(source, 2.0, destination))
        << other.width << "x" << other.height << "x" << other.bits_per_pixel;
    EXPECT_EQ(pixel_bytes(destination), untouched);
    FreeImage_Unload(destination);
  }
  EXPECT_FALSE(gaussian_blur_into(source, 2.0, source));
  EXPECT_EQ(pixel_bytes(source), before);
  EXPECT_FALSE(gaussian_blur_into(source, 2.0, nullptr));
  FIBITMAP* destination = FreeImage_Allocate(37, 29, 8, 0, 0, 0);
  EXPECT_FALSE(gaussian_blur_into(nullptr, 2.0, destination));
  EXPECT_FALSE(gaussian_blur_into(source, std::nan(""), destination));
  FreeImage_Unload(destination);
  FreeImage_Unload(source);
}

// The reference answer: every byte tallied into the value table.
uint8_t value_table_mode(const std::vector<uint8_t>& bytes) {
  value_table table{};
  for (const uint8_t value : bytes) tally_value(table, value);
  return background_mode(table);
}

TEST(HistogramMode, AgreesWithValueTable) {
  std::mt19937 random(99);
  std::vector<uint8_t> all_values(256);
  std::iota(all_values.begin(), all_values.end(), 0);
  std::shuffle(all_values.begin(), all_values.end(), random);
  std::vector<uint8_t> clear_winner(1000, 50);
  for (size_t i = 0; i < 500; ++i) clear_winner[i] = static_cast<uint8_t>(i % 5);  // 100 each
  std::vector<uint8_t> random_bytes(4099);
  fill_bytes(random, random_bytes.data(), random_bytes.size(), 0);

  const struct {
    std::string name;
    std::vector<uint8_t> bytes;
    uint8_t expected;
  } cases[] = {
      {"tie, first met wins", {7, 9, 9, 7}, 7},
      {"tie, the other way", {9, 7, 7, 9}, 9},
      {"all 256 values once", all_values, all_values[0] != 0 ? all_values[0] : all_values[1]},
      {"a single value", std::vector<uint8_t>(300, 173), 173},
      {"a single zero", {0}, 0},
      {"only zeros", std::vector<uint8_t>(300, 0), 0},
      {"zero most frequent", {0, 0, 0, 4, 9, 9}, 9},
      {"zero most frequent, tie after it", {0, 3, 0, 7, 3, 7, 0}, 3},
      {"tie won by a value met after the first pixel", {3, 4, 8, 8, 4}, 4},
      {"clear winner", clear_winner, 50},
      {"random bytes", random_bytes, value_table_mode(random_bytes)},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(value_table_mode(c.bytes), c.expected) << c.name;
    const grey_view row{c.bytes.data(), static_cast<uint32_t>(c.bytes.size()), 1,
                        static_cast<ptrdiff_t>(c.bytes.size())};
    EXPECT_EQ(histogram_background_mode(row), c.expected) << c.name;
  }
}

TEST(HistogramMode, CountsOnlyPixelBytesInScanlineOrder) {
  // The bytes after each row's pixels (pitch beyond width) must not count,
  // and a tie goes to the value met first with scanline 0 first, on any
  // thread count; scanline 0 may be the last row in memory (a negative
  // stride), as an array fed bottom row first has it.
  const struct {
    const char* name;
    unsigned width, height;
    size_t pitch;
    std::vector<uint8_t> bits;
    uint8_t expected;            // scanline 0 first in memory
    uint8_t expected_bottom_up;  // scanline 0 last in memory
  } cases[] = {
      // {5,6,6} {5,1,2} {2,5,6}: 5 and 6 three times each, 5 met first;
      // bottom up, 2 comes first, then 5.
      {"padding", 3, 3, 4, {5, 6, 6, 9, 5, 1, 2, 9, 2, 5, 6, 9}, 5, 5},
      // {6,5} {5,6}: scanning the last scanline first gives 5.
      {"scanline order", 2, 2, 4, {6, 5, 9, 9, 5, 6, 9, 9}, 6, 5},
      // {0,0,0} {0,7,3} {3,7,0}: 0 is the most frequent byte.
      {"zero most frequent", 3, 3, 4, {0, 0, 0, 9, 0, 7, 3, 9, 3, 7, 0, 9}, 7, 3},
  };
  for (const auto& c : cases) {
    const auto pitch = static_cast<ptrdiff_t>(c.pitch);
    const grey_view top_down{c.bits.data(), c.width, c.height, pitch};
    const grey_view bottom_up{c.bits.data() + (c.height - 1) * c.pitch, c.width, c.height, -pitch};
    for (const auto& [view, expected] :
         {std::pair{top_down, c.expected}, std::pair{bottom_up, c.expected_bottom_up}}) {
      value_table table{};
      for (unsigned r = 0; r < c.height; ++r)
        for (unsigned x = 0; x < c.width; ++x) tally_value(table, scanline(view, r)[x]);
      EXPECT_EQ(background_mode(table), expected) << c.name << ", stride " << view.stride;
      for (int threads = 1; threads <= 8; ++threads) {
        set_thread_count(threads);
        EXPECT_EQ(histogram_background_mode(view), expected)
            << c.name << ", stride " << view.stride << ", threads " << threads;
      }
    }
  }
  set_thread_count(0);
}

TEST(FlatFieldDivideFast, MatchesReferenceOnAnyThreadCount) {
  std::mt19937 random(2024);
  const int sizes[][2] = {{1, 1}, {7, 3}, {130, 67}};
  for (const auto& size : sizes) {
    FIBITMAP* image = random_bitmap(random, size[0], size[1], 8);
    FIBITMAP* background = random_bitmap(random, size[0], size[1], 8);
    FIBITMAP* expected = flat_field_divide_reference(image, background, 0);
    for (int threads = 1; threads <= 8; ++threads) {
      set_thread_count(threads);
      FIBITMAP* actual = flat_field_divide(image, background, 0);
      EXPECT_EQ(pixel_bytes(actual), pixel_bytes(expected))
          << size[0] << "x" << size[1] << " threads " << threads;
      FreeImage_Unload(actual);
      // Over its own background, with the palette and resolution it returns.
      FIBITMAP* in_place = FreeImage_Clone(background);
      FreeImage_SetDotsPerMeterX(image, 100 + threads);
      FreeImage_GetPalette(image)[7].rgbBlue = static_cast<BYTE>(threads);
      flat_field_divide_in_place(image, in_place, 0);
      EXPECT_EQ(pixel_bytes(in_place), pixel_bytes(expected))
          << size[0] << "x" << size[1] << " in place, threads " << threads;
      EXPECT_EQ(FreeImage_GetDotsPerMeterX(in_place), 100u + threads);
      EXPECT_EQ(FreeImage_GetPalette(in_place)[7].rgbBlue, threads);
      FreeImage_Unload(in_place);
      // On views with strides of their own, into a third or over the image.
      const ptrdiff_t width = size[0];
      const laid_out image_view = lay_out(image, -width - 1);
      const laid_out background_view = lay_out(background, width + 2);
      laid_out result_view = lay_out(image, -width);
      ASSERT_TRUE(
          flat_field_divide_view(image_view.view, background_view.view, result_view.view, 0));
      EXPECT_EQ(view_bytes(result_view.view), pixel_bytes(expected))
          << size[0] << "x" << size[1] << " views, threads " << threads;
      laid_out over_image = lay_out(image, width + 3);
      ASSERT_TRUE(
          flat_field_divide_view(over_image.view, background_view.view, over_image.view, 0));
      EXPECT_EQ(view_bytes(over_image.view), pixel_bytes(expected))
          << size[0] << "x" << size[1] << " views over the image, threads " << threads;
    }
    FreeImage_Unload(expected);
    FreeImage_Unload(background);
    FreeImage_Unload(image);
  }
  set_thread_count(0);
}

}  // namespace

namespace {

std::future<FIBITMAP*> ready_bitmap(FIBITMAP* bitmap) {
  std::promise<FIBITMAP*> promise;
  promise.set_value(bitmap);
  return promise.get_future();
}

}  // namespace

TEST(CorrectionFast, PreparedBackgroundGivesTheReferenceBytesOrIsReleased) {
  std::mt19937 random(21);
  FIBITMAP* input = random_bitmap(random, 61, 43, 8);
  const struct {
    const char* what;
    int width, height;  // 0: no bitmap was allocated; -1: none was prepared
    correction_parameters parameters;
    correction_failure failure;
  } cases[] = {
      {"fitting, direct", 61, 43, {3.0, 0, 1}, correction_failure::none},
      {"fitting, direct, longer kernel", 61, 43, {9.0, 0, 1}, correction_failure::none},
      {"narrower, direct", 60, 43, {3.0, 0, 1}, correction_failure::none},
      {"taller, direct", 61, 44, {3.0, 0, 1}, correction_failure::none},
      {"allocation failed, direct", 0, 0, {3.0, 0, 1}, correction_failure::none},
      {"none prepared, direct", -1, -1, {3.0, 0, 1}, correction_failure::none},
      {"fitting, reduced", 61, 43, {2.0, 1, 2}, correction_failure::none},
      {"fitting, refused radius", 61, 43, {std::nan(""), 0, 1}, correction_failure::invalid_radius},
  };
  for (const auto& c : cases) {
    const correction expected = correct_bitmap(input, c.parameters, reference_arithmetic);
    for (int threads : {1, 4}) {
      set_thread_count(threads);
      std::future<FIBITMAP*> prepared;
      if (c.width > 0) prepared = ready_bitmap(FreeImage_Allocate(c.width, c.height, 8));
      if (c.width == 0) prepared = ready_bitmap(nullptr);
      const correction made =
          correct_bitmap(input, c.parameters, fast_arithmetic, std::move(prepared));
      EXPECT_EQ(made.failure, c.failure) << c.what;
      ASSERT_EQ(made.result == nullptr, expected.result == nullptr) << c.what;
      if (made.result != nullptr) {
        EXPECT_EQ(pixel_bytes(made.result), pixel_bytes(expected.result))
            << c.what << ", threads " << threads;
        EXPECT_EQ(std::memcmp(FreeImage_GetPalette(made.result),
                              FreeImage_GetPalette(expected.result), 256 * sizeof(RGBQUAD)),
                  0)
            << c.what;
        EXPECT_EQ(FreeImage_GetDotsPerMeterX(made.result), 2835u) << c.what;
        EXPECT_EQ(FreeImage_GetDotsPerMeterY(made.result), 3780u) << c.what;
        FreeImage_Unload(made.result);
      }
    }
    if (expected.result != nullptr) FreeImage_Unload(expected.result);
  }
  set_thread_count(0);
  FreeImage_Unload(input);
}

TEST(CorrectionOfViews, GivesTheBitmapCorrectionsBytesInBothModes) {
  std::mt19937 random(33);
  FIBITMAP* input = random_bitmap(random, 59, 41, 8);
  const correction_parameters modes[] = {{3.0, 0, 1}, {2.0, 1, 2}, {4.0, 1, 3}};
  for (const correction_parameters& parameters : modes) {
    const correction expected = correct_bitmap(input, parameters, reference_arithmetic);
    const correction expected_background =
        correction_background(input, parameters, reference_arithmetic);
    ASSERT_NE(expected.result, nullptr);
    ASSERT_NE(expected_background.result, nullptr);
    const std::string label = "mode " + std::to_string(parameters.rescale_mode) + " radius " +
                              std::to_string(parameters.radius);
    const laid_out image = lay_out(input, -59 - 4);
    laid_out result = lay_out(input, 61);
    EXPECT_EQ(correct_view(image.view, result.view, parameters), correction_failure::none);
    EXPECT_EQ(view_bytes(result.view), pixel_bytes(expected.result)) << label;
    EXPECT_EQ(correction_background_view(image.view, result.view, parameters),
              correction_failure::none);
    EXPECT_EQ(view_bytes(result.view), pixel_bytes(expected_background.result)) << label;
    // Over the image itself.
    laid_out over = lay_out(input, -59);
    EXPECT_EQ(correct_view(over.view, over.view, parameters), correction_failure::none);
    EXPECT_EQ(view_bytes(over.view), pixel_bytes(expected.result)) << label << ", over the image";
    FreeImage_Unload(expected.result);
    FreeImage_Unload(expected_background.result);
  }
  const laid_out image = lay_out(input, 59);
  laid_out result = lay_out(input, 59);
  EXPECT_EQ(correct_view(image.view, result.view, {std::nan(""), 0, 1}),
            correction_failure::invalid_radius);
  EXPECT_EQ(correct_view(image.view, result.view, {3.0, 1, 42}),
            correction_failure::rescale_ratio_too_large);
  FreeImage_Unload(input);
}
