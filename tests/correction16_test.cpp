// 16-bit greyscale: the fast mode and division against the value table and
// divide_sample, sample for sample, on any thread count and stride; the
// checks a 16-bit or levelled correction passes through; and the whole
// correction, both arithmetics and the views against the steps that define
// it, reduced mode against FreeImage's own rescales.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <future>
#include <random>
#include <string>
#include <vector>

#include "blur/gaussian_blur.h"
#include "correction/correction.h"
#include "flatfield/flat_field_divide.h"
#include "image/bitmap_view.h"
#include "testing/byte_strings.h"
#include "tests/test_images.h"
#include "threads/thread_split.h"

namespace {

// Random samples, runs of 0 and 65535, runs of samples near 65535, or
// small ones, by scanline: the limits, the zeros and the ties all show up.
bitmap_ptr random_bitmap16(std::mt19937& random, unsigned width, unsigned height) {
  bitmap_ptr bitmap(FreeImage_AllocateT(FIT_UINT16, static_cast<int>(width),
                                        static_cast<int>(height), 16));
  std::uniform_int_distribution<int> any(0, 65535);
  std::uniform_int_distribution<int> run_length(1, 40);
  for (unsigned y = 0; y < height; ++y) {
    uint16_t* row = scanline(view16_of(bitmap.get()), y);
    unsigned x = 0;
    while (x < width) {
      // The kind follows from position alone: scanline 0 starts with kind 0 and moves to kind 1 at
      // x = 64, while scanline 1 starts with kind 1. It is read once per run, so a run that starts
      // at x = 60 keeps its kind past the 64 boundary.
      const int kind = static_cast<int>((y + x / 64) % 4);
      // Capping the run at width - x keeps the inner loop from writing past the end of the
      // scanline.
      const unsigned run = std::min<unsigned>(static_cast<unsigned>(run_length(random)), width - x);
      // Drawn once per run, so a run of kind 1 repeats a single limit value. It is drawn for the
      // other kinds too, as is v below, so the sequence of draws depends only on the seed and the
      // size.
      const uint16_t extreme = any(random) < 32768 ? 0 : 65535;
      for (unsigned k = 0; k < run; ++k, ++x) {
        const int v = any(random);
        // Kind 2 spans 65236 to 65535 and kind 3 spans 0 to 699; kind 0 takes the draw as it is.
        row[x] = static_cast<uint16_t>(kind == 0   ? v
                                       : kind == 1 ? extreme
                                       : kind == 2 ? 65535 - v % 300
                                                   : v % 700);
      }
    }
  }
  // The two resolutions differ so that a result with the axes swapped, or with one copied to both,
  // fails the tests that read them back.
  FreeImage_SetDotsPerMeterX(bitmap.get(), 2835);
  FreeImage_SetDotsPerMeterY(bitmap.get(), 3780);
  return bitmap;
}

// Gathers width samples from each scanline, starting at scanline 0, and leaves out the padding.
// Views with different strides or directions therefore compare equal when their pictures do.
std::vector<uint16_t> samples_of(const grey16_view& view) {
  std::vector<uint16_t> samples;
  for (unsigned y = 0; y < view.height; ++y)
    samples.insert(samples.end(), scanline(view, y), scanline(view, y) + view.width);
  return samples;
}

std::vector<uint16_t> samples_of(FIBITMAP* bitmap) { return samples_of(view16_of(bitmap)); }

// A 16-bit bitmap's samples laid out afresh: `stride` bytes apart (scanline
// 0 last in memory when negative), the other bytes holding a mark.
struct laid_out16 {
  // Owns the memory that view points into. Moving the struct keeps the vector's storage and so the
  // view; a copy's view would still point into the original's buffer.
  std::vector<uint16_t> buffer;
  writable_grey16_view view;
};

// The stride must be even and at least 2 * width in size, as scanlines are placed in whole
// samples. With 3 scanlines and a stride of -8, step is 4 and scanline 0 starts at element 8,
// scanline 1 at 4 and scanline 2 at 0.
laid_out16 lay_out16(FIBITMAP* bitmap, ptrdiff_t stride) {
  const grey16_view from = view16_of(bitmap);
  const size_t step = static_cast<size_t>(stride < 0 ? -stride : stride) / 2;
  laid_out16 made{std::vector<uint16_t>(step * from.height, 0x5a5a), {}};
  // With a negative stride the view has to start at the last block of the buffer, because each
  // further scanline lies at a lower address.
  uint16_t* first = made.buffer.data() + (stride < 0 ? (from.height - 1) * step : 0);
  made.view = {first, from.width, from.height, stride};
  for (unsigned y = 0; y < from.height; ++y)
    std::memcpy(scanline(made.view, y), scanline(from, y), from.width * sizeof(uint16_t));
  return made;
}

// Tallies in scanline order, left to right. The order matters: among equally frequent values the
// one met first is the expected mode, and the threaded count has to agree with it.
uint16_t value_table_mode(const grey16_view& view) {
  value_table16 table;
  for (unsigned y = 0; y < view.height; ++y)
    for (unsigned x = 0; x < view.width; ++x) tally_value(table, scanline(view, y)[x]);
  return background_mode(table);
}

TEST(HistogramMode16, GivesTheValueTablesModeOnAnyThreadCount) {
  std::mt19937 random(16);
  // Big enough for several counting threads. Every sample of the tied
  // backgrounds occurs equally often, so the first met wins, whichever
  // thread counted it; the skewed one has a clear winner, met late.
  bitmap_ptr random_samples = random_bitmap16(random, 613, 301);
  bitmap_ptr tied(FreeImage_AllocateT(FIT_UINT16, 600, 300, 16));
  // Each scanline is half zeros, 90000 in all. The other 90000 samples cover the 4500 values from
  // 256 to 4755, 20 times each, and the first of them is 2356, at i = 300.
  bitmap_ptr tied_late(FreeImage_AllocateT(FIT_UINT16, 600, 300, 16));
  bitmap_ptr skewed(FreeImage_AllocateT(FIT_UINT16, 600, 300, 16));
  for (unsigned y = 0; y < 300; ++y)
    for (unsigned x = 0; x < 600; ++x) {
      const unsigned i = y * 600 + x;
      // 180000 samples over 5000 values make 36 of each, so only the order of meeting decides, and
      // 300 comes first.
      scanline(view16_of(tied.get()), y)[x] = static_cast<uint16_t>(i % 5000 + 300);
      // 0 the most frequent, then a tie of all others, whose first member
      // is met at the end of scanline 0.
      scanline(view16_of(tied_late.get()), y)[x] =
          static_cast<uint16_t>(x < 300 ? 0 : (i * 7) % 4500 + 256);
      // The odd columns of scanlines 251 to 299 add 49 * 300 = 14700 samples of 40000. The rest
      // take i cut to 16 bits, which wraps at 65536, so no other value occurs more than three
      // times.
      scanline(view16_of(skewed.get()), y)[x] = static_cast<uint16_t>(y > 250 && x % 2 ? 40000 : i);
    }
  for (FIBITMAP* bitmap : {random_samples.get(), tied.get(), tied_late.get(), skewed.get()}) {
    const unsigned width = FreeImage_GetWidth(bitmap);
    // The first layout is tight, the second runs backwards with three samples of padding. The sum
    // is converted to a signed type before the minus sign; negating the unsigned value would wrap
    // to a large positive stride.
    for (ptrdiff_t stride : {ptrdiff_t(2 * width), -ptrdiff_t(2 * width + 6)}) {
      const laid_out16 laid = lay_out16(bitmap, stride);
      const uint16_t expected = value_table_mode(laid.view);
      for (int threads : {1, 2, 3, 5, 8}) {
        set_thread_count(threads);
        EXPECT_EQ(histogram_background_mode(laid.view), expected)
            << width << " wide, stride " << stride << ", threads " << threads;
      }
    }
  }
  // The loop leaves the count at 8, which would otherwise carry over into tests that run later in
  // the same process.
  set_thread_count(0);
  // Literal modes tie the value table itself to known answers. The comparisons above show only
  // that the two methods agree.
  EXPECT_EQ(value_table_mode(view16_of(tied.get())), 300);
  EXPECT_EQ(value_table_mode(view16_of(skewed.get())), 40000);
}

TEST(FlatFieldDivide16Fast, MatchesReferenceOnAnyThreadCountStrideAndLevel) {
  std::mt19937 random(2025);
  // Widths 7 and 301 give scanlines of 14 and 602 bytes, which FreeImage pads to a multiple of 4,
  // while 130 needs no padding. The 1x1 image leaves nothing to split between threads.
  const unsigned sizes[][2] = {{1, 1}, {7, 3}, {130, 67}, {301, 257}};
  for (const auto& size : sizes) {
    bitmap_ptr image = random_bitmap16(random, size[0], size[1]);
    // The kinds depend on position, so both bitmaps largely have their runs of limits in the same
    // places. That brings up pairs such as 0 over 0 and 65535 over 0, which independent random
    // samples would rarely give.
    bitmap_ptr background = random_bitmap16(random, size[0], size[1]);
    // Signed, so that the negative strides below stay negative.
    const auto width = static_cast<ptrdiff_t>(size[0]);
    for (uint32_t level : {0u, 1u, 1000u, 65535u}) {
      bitmap_ptr expected(flat_field_divide_reference(image.get(), background.get(), level));
      const std::vector<uint16_t> expected_samples = samples_of(expected.get());
      const std::string label = std::to_string(size[0]) + "x" + std::to_string(size[1]) +
                                " level " + std::to_string(level);
      for (int threads : {1, 2, 4, 7}) {
        set_thread_count(threads);
        bitmap_ptr actual(flat_field_divide(image.get(), background.get(), level));
        EXPECT_EQ(samples_of(actual.get()), expected_samples) << label << ", threads " << threads;
        EXPECT_EQ(FreeImage_GetDotsPerMeterY(actual.get()), 3780u);
        // The in-place division overwrites its second argument, so it gets a clone; the background
        // itself is needed again for the next thread count and level.
        bitmap_ptr in_place(FreeImage_Clone(background.get()));
        ASSERT_TRUE(flat_field_divide_in_place(image.get(), in_place.get(), level));
        EXPECT_EQ(samples_of(in_place.get()), expected_samples) << label << ", in place";
        // Views with strides of their own, into a third or over the image.
        const laid_out16 image_view = lay_out16(image.get(), -2 * width - 2);
        const laid_out16 background_view = lay_out16(background.get(), 2 * width + 4);
        // Laid out from the image only to get the right size: the division replaces these samples.
        // Image, background and result have three different strides, in both directions, so using
        // one stride for another would show.
        laid_out16 result_view = lay_out16(image.get(), -2 * width);
        ASSERT_TRUE(flat_field_divide_view(image_view.view, background_view.view,
                                           result_view.view, level));
        EXPECT_EQ(samples_of(result_view.view), expected_samples) << label << ", views";
        // Made afresh in each pass, because the result replaces the image that it is computed
        // from.
        laid_out16 over_image = lay_out16(image.get(), 2 * width + 6);
        ASSERT_TRUE(
            flat_field_divide_view(over_image.view, background_view.view, over_image.view, level));
        EXPECT_EQ(samples_of(over_image.view), expected_samples) << label << ", over the image";
      }
    }
  }
  set_thread_count(0);
}

// The seed is fixed, so two calls with the same size return the same samples.
bitmap_ptr grey16(unsigned width, unsigned height) {
  std::mt19937 random(5);
  return random_bitmap16(random, width, height);
}

// The failures come before any work: a radius that is not a number shows
// that the checks before it passed without a blur being made.
TEST(Correction16, ChecksTheDepthAndTheLevelFirst) {
  bitmap_ptr sixteen = grey16(20, 10);
  bitmap_ptr eight =
      make_grey(20, 10, [](unsigned x, unsigned) { return static_cast<uint8_t>(x); });
  bitmap_ptr colour(FreeImage_Allocate(20, 10, 24));
  bitmap_ptr palettized = make_grey(20, 10, [](unsigned, unsigned) { return 3; });
  // Changing one palette entry is enough for the bitmap to be refused as palettized rather than
  // taken as grey.
  FreeImage_GetPalette(palettized.get())[3].rgbRed = 200;
  const double nan = std::nan("");
  // The expected failures also fix the order of the checks. Colour mode and palette come before
  // the level, as the last two cases have a level of 256 as well, and the level comes before the
  // radius, as 65536 with a radius of NaN reports the level.
  const struct {
    const char* what;
    FIBITMAP* input;
    bool sixteen_bit;
    uint32_t level;
    double radius;
    correction_failure expected;
  } cases[] = {
      {"16-bit, not asked for", sixteen.get(), false, 0, nan,
       correction_failure::unsupported_color_mode},
      {"16-bit, not asked for, level", sixteen.get(), false, 300, 3.0,
       correction_failure::unsupported_color_mode},
      {"16-bit", sixteen.get(), true, 0, nan, correction_failure::invalid_radius},
      {"16-bit, level above 255", sixteen.get(), true, 65535, nan,
       correction_failure::invalid_radius},
      {"16-bit, level above 65535", sixteen.get(), true, 65536, nan,
       correction_failure::level_too_large},
      {"8-bit, level 255", eight.get(), false, 255, nan, correction_failure::invalid_radius},
      {"8-bit, level 256", eight.get(), false, 256, nan, correction_failure::level_too_large},
      {"8-bit, level 256, 16-bit asked for", eight.get(), true, 256, 3.0,
       correction_failure::level_too_large},
      {"colour, level 256", colour.get(), true, 256, 3.0,
       correction_failure::unsupported_color_mode},
      {"palettized, level 256", palettized.get(), false, 256, 3.0,
       correction_failure::palettized},
  };
  for (const auto& c : cases) {
    correction_parameters parameters{c.radius, 0, 3};
    parameters.sixteen_bit = c.sixteen_bit;
    parameters.level = c.level;
    for (const correction_arithmetic* arithmetic : {&fast_arithmetic, &reference_arithmetic}) {
      const correction made = correct_bitmap(c.input, parameters, *arithmetic);
      EXPECT_EQ(made.failure, c.expected) << c.what;
      EXPECT_EQ(made.result, nullptr) << c.what;
      EXPECT_EQ(correction_background(c.input, parameters, *arithmetic).failure, c.expected)
          << c.what;
    }
  }
  // The views check alike.
  const writable_grey_view eight_view = view_of(eight.get());
  correction_parameters levelled{3.0, 0, 3};
  levelled.level = 256;
  EXPECT_EQ(correct_view(eight_view, eight_view, levelled), correction_failure::level_too_large);
  const writable_grey16_view sixteen_view = view16_of(sixteen.get());
  levelled.level = 65536;
  EXPECT_EQ(correct_view(sixteen_view, sixteen_view, levelled),
            correction_failure::level_too_large);
  // 65535 is the highest level accepted for 16-bit samples: the level check passes, so the radius
  // is what gets reported.
  levelled.level = 65535;
  levelled.radius = nan;
  EXPECT_EQ(correction_background_view(sixteen_view, sixteen_view, levelled),
            correction_failure::invalid_radius);
}

// A 16-bit image is judged by bitmaps of 16 bits a sample: one whose
// figure would fit were they 8-bit is refused, before any work (a bitmap
// without pixels shows that none was tried).
TEST(Correction16, MemoryFigureCountsSixteenBitBitmaps) {
  const uint64_t limit = run_memory_limit();
  // 2 bytes a pixel for the input, 3 or 6 for the three bitmaps a run makes.
  const auto side = static_cast<unsigned>(std::sqrt(static_cast<double>(limit) / 6.5));
  // The side gives limit / 6.5 pixels, between the two figures: 2 + 3 = 5 bytes a pixel come to
  // about 0.77 of the limit, and 2 + 6 = 8 bytes to about 1.23 of it.
  ASSERT_LE(run_memory_bytes(side, side, 16, INFINITY, 1), limit);
  ASSERT_GT(run_memory_bytes(side, side, 16, INFINITY, 1, 16), limit);
  // A 16-bit grey PNG's header, loaded without its pixels (the reader
  // stops at the first IDAT).
  std::string png = std::string("\x89PNG\r\n\x1a\n", 8) +
                    png_chunk("IHDR", be32(side) + be32(side) + std::string("\x10\0\0\0\0", 5)) +
                    png_chunk("IDAT", "") + png_chunk("IEND", "");
  // The memory handle reads from the string's own bytes without copying them, so png has to
  // outlive it.
  FIMEMORY* memory = FreeImage_OpenMemory(reinterpret_cast<BYTE*>(png.data()),
                                          static_cast<DWORD>(png.size()));
  bitmap_ptr header(FreeImage_LoadFromMemory(FIF_PNG, memory, FIF_LOAD_NOPIXELS));
  FreeImage_CloseMemory(memory);
  ASSERT_NE(header, nullptr);
  // These two checks guard the premise: the type is 16-bit, so the larger figure applies, and
  // there are no pixels, so a run that got past the memory check could not succeed.
  ASSERT_EQ(FreeImage_GetImageType(header.get()), FIT_UINT16);
  ASSERT_FALSE(FreeImage_HasPixels(header.get()));
  correction_parameters parameters{25.0, 0, 3};
  parameters.sixteen_bit = true;
  const correction made = correct_bitmap(header.get(), parameters, fast_arithmetic);
  EXPECT_EQ(made.failure, correction_failure::image_too_large);
  EXPECT_EQ(made.memory.needed_bytes,
            fit_threads_to_memory(side, side, 16, thread_count(), 16).needed_bytes);
}

// The correction as its steps define it: the reference blur, FreeImage's
// own rescales in reduced mode, the reference division.
bitmap_ptr defined_correction(FIBITMAP* input, const correction_parameters& parameters,
                              bool background_only) {
  const unsigned width = FreeImage_GetWidth(input);
  const unsigned height = FreeImage_GetHeight(input);
  bitmap_ptr background;
  if (parameters.rescale_mode == 0) {
    background.reset(gaussian_blur_reference(input, parameters.radius));
  } else {
    // The integer division drops the remainder: 61 x 43 reduced by 3 becomes 20 x 14. The radius
    // is then applied to the reduced image as given, without being scaled by the ratio.
    const auto ratio = static_cast<unsigned>(parameters.rescale_ratio);
    bitmap_ptr reduced(FreeImage_Rescale(input, static_cast<int>(width / ratio),
                                         static_cast<int>(height / ratio), FILTER_BICUBIC));
    EXPECT_EQ(FreeImage_GetImageType(reduced.get()), FIT_UINT16);
    bitmap_ptr blurred(gaussian_blur_reference(reduced.get(), parameters.radius));
    // Enlarges to the input's exact size, not to ratio times the reduced one, which would give 60
    // x 42 here. The division pairs samples by position and needs equal sizes.
    background.reset(FreeImage_Rescale(blurred.get(), static_cast<int>(width),
                                       static_cast<int>(height), FILTER_BICUBIC));
  }
  // Returned before the division, so the level has no effect on the expected background.
  if (background_only) return background;
  return bitmap_ptr(flat_field_divide_reference(input, background.get(), parameters.level));
}

struct whole_case {
  const char* what;
  correction_parameters parameters;
};

std::vector<whole_case> whole_cases() {
  std::vector<whole_case> cases = {
      {"direct", {3.0, 0, 1}},      {"direct, wide", {9.0, 0, 1}}, {"reduced by 2", {2.0, 1, 2}},
      {"reduced by 3", {4.0, 1, 3}}, {"reduced by 1", {2.0, 1, 1}},
  };
  // Without this flag the bitmap functions refuse 16-bit input as an unsupported colour mode. It
  // is set before the levelled cases are copied from these, so they inherit it.
  for (whole_case& c : cases) c.parameters.sixteen_bit = true;
  whole_case levelled = cases[0];
  levelled.what = "direct, level 40000";
  levelled.parameters.level = 40000;
  cases.push_back(levelled);
  // Picks "reduced by 2" by its index, so the order of the list above matters. It is a copy, as a
  // reference into the vector could dangle after push_back.
  levelled = cases[2];
  levelled.what = "reduced by 2, level 200";
  levelled.parameters.level = 200;
  cases.push_back(levelled);
  return cases;
}

TEST(Correction16Whole, BothArithmeticsGiveTheDefinedSamplesInBothModes) {
  std::mt19937 random(61);
  bitmap_ptr input = random_bitmap16(random, 61, 43);
  for (const whole_case& c : whole_cases()) {
    const bitmap_ptr expected = defined_correction(input.get(), c.parameters, false);
    const bitmap_ptr expected_background = defined_correction(input.get(), c.parameters, true);
    for (int threads : {1, 4}) {
      set_thread_count(threads);
      for (const correction_arithmetic* arithmetic : {&fast_arithmetic, &reference_arithmetic}) {
        const std::string label = std::string(c.what) + ", threads " + std::to_string(threads) +
                                  (arithmetic == &fast_arithmetic ? ", fast" : ", reference");
        const correction made = correct_bitmap(input.get(), c.parameters, *arithmetic);
        ASSERT_EQ(made.failure, correction_failure::none) << label;
        // Takes ownership of the raw pointer, so the bitmap is freed even when a later assertion
        // leaves the test.
        const bitmap_ptr result(made.result);
        EXPECT_EQ(FreeImage_GetImageType(result.get()), FIT_UINT16) << label;
        EXPECT_EQ(samples_of(result.get()), samples_of(expected.get())) << label;
        EXPECT_EQ(FreeImage_GetDotsPerMeterX(result.get()), 2835u) << label;
        EXPECT_EQ(FreeImage_GetDotsPerMeterY(result.get()), 3780u) << label;
        const correction background =
            correction_background(input.get(), c.parameters, *arithmetic);
        const bitmap_ptr background_result(background.result);
        ASSERT_NE(background_result, nullptr) << label;
        EXPECT_EQ(samples_of(background_result.get()), samples_of(expected_background.get()))
            << label << ", background";
      }
    }
  }
  set_thread_count(0);
}

TEST(Correction16Whole, PreparedBackgroundOfEitherTypeGivesTheSameSamples) {
  std::mt19937 random(62);
  bitmap_ptr input = random_bitmap16(random, 40, 30);
  correction_parameters parameters{3.0, 0, 1};
  parameters.sixteen_bit = true;
  const bitmap_ptr expected = defined_correction(input.get(), parameters, false);
  // The second type does not match the 16-bit samples the correction works on. A prepared bitmap
  // may thus be of the wrong type, and the result must still be the same.
  for (FREE_IMAGE_TYPE type : {FIT_UINT16, FIT_BITMAP}) {
    // A future can only be moved and is used up by the call, so each type needs a new one.
    std::future<FIBITMAP*> prepared = allocate_aside(40, 30, true, type);
    const correction made =
        correct_bitmap(input.get(), parameters, fast_arithmetic, std::move(prepared));
    ASSERT_EQ(made.failure, correction_failure::none);
    const bitmap_ptr result(made.result);
    EXPECT_EQ(samples_of(result.get()), samples_of(expected.get())) << "prepared type " << type;
  }
}

TEST(Correction16Whole, ViewsGiveTheBitmapCorrectionsSamples) {
  std::mt19937 random(63);
  bitmap_ptr input = random_bitmap16(random, 59, 41);
  for (const whole_case& c : whole_cases()) {
    const bitmap_ptr expected = defined_correction(input.get(), c.parameters, false);
    const bitmap_ptr expected_background = defined_correction(input.get(), c.parameters, true);
    // sixteen_bit is the bitmaps' choice: the views' type makes it.
    correction_parameters parameters = c.parameters;
    parameters.sixteen_bit = false;
    // The image runs backwards at -126 bytes a scanline and the result forwards at 122, against
    // 118 bytes of samples, so both have padding and neither stride fits the other.
    const laid_out16 image = lay_out16(input.get(), -2 * 59 - 8);
    laid_out16 result = lay_out16(input.get(), 2 * 61);
    EXPECT_EQ(correct_view(image.view, result.view, parameters), correction_failure::none);
    EXPECT_EQ(samples_of(result.view), samples_of(expected.get())) << c.what;
    // Writes into the same result view, so the corrected samples had to be compared before this
    // call.
    EXPECT_EQ(correction_background_view(image.view, result.view, parameters),
              correction_failure::none);
    EXPECT_EQ(samples_of(result.view), samples_of(expected_background.get()))
        << c.what << ", background";
    // Input and output are one view here, so the correction must not read a sample it has already
    // replaced. A new layout is made for each case because the image is lost.
    laid_out16 over = lay_out16(input.get(), -2 * 59);
    EXPECT_EQ(correct_view(over.view, over.view, parameters), correction_failure::none);
    EXPECT_EQ(samples_of(over.view), samples_of(expected.get())) << c.what << ", over the image";
  }
}

}  // namespace
