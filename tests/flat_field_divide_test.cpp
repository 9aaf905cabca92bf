/*
 * Checks the flat-field division at three levels: finding a background's mode, dividing one
 * sample, and correcting whole bitmaps, first for 8-bit greys and then for 16-bit ones. The mode
 * feeds the division as its scale unless a non-zero level is passed, so the bitmap tests depend on
 * the rules that the earlier tests pin down: tie order, zeros, rounding and limiting. Where
 * several routes to one answer exist (the reference divide, the in-place divide, the histogram),
 * they are held to the same expected values.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "flatfield/flat_field_divide.h"
#include "tests/test_images.h"
#include "threads/thread_split.h"

namespace {

// Tallies in vector order, which is what makes "first met" testable. An empty vector leaves the
// zero-initialised table untouched.
uint8_t mode_of(const std::vector<uint8_t>& values) {
  value_table table{};
  for (uint8_t value : values) tally_value(table, value);
  return background_mode(table);
}

TEST(BackgroundMode, GreatestCountFirstMetWinsTies) {
  // This pair holds the same counts in opposite orders, so a rule that favoured the smaller or the
  // larger value would fail one of them.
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

TEST(BackgroundMode, HoldsAll256Values) {
  std::vector<uint8_t> values;
  for (int v = 0; v < 256; ++v) values.push_back(static_cast<uint8_t>(v));
  values.push_back(255);  // the 256th distinct value, met last, counted twice
  EXPECT_EQ(mode_of(values), 255);
  // Dropping the second 255 leaves every value with a count of one. 0 was met first but yields to
  // any non-zero value, so the answer is 1.
  values.pop_back();
  EXPECT_EQ(mode_of(values), 1);
}

TEST(DividePixel, OrderOfOperations) {
  const struct {
    uint8_t image, background;
    int mode;
    // Halves round up and the result is limited to 255: 3/2*5 = 7.5 gives 8, 1/3*1 gives 0, and
    // 200/50*120 = 480 gives 255. A zero background gives 0 whatever the mode.
    uint8_t expected;
  } cases[] = {
      {100, 50, 120, 240}, {200, 50, 120, 255}, {1, 2, 1, 1},   {3, 2, 5, 8},
      {1, 3, 1, 0},        {1, 98, 147, 1},  // quotient first: just below 1.5
      {0, 0, 9, 0},        {0, 17, 200, 0},  {5, 0, 0, 0},    {5, 0, 100, 0},
      {255, 1, 255, 255},  {77, 77, 0, 0},   {254, 255, 255, 254},
  };
  // The casts to int make a failure print numbers, since a uint8_t would be streamed as a
  // character.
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
  // The resolution and one altered palette entry mark the image, so the checks below can tell
  // metadata carried over from the image from a freshly made grey palette or default resolution.
  FreeImage_SetDotsPerMeterX(image.get(), 100);
  FreeImage_SetDotsPerMeterY(image.get(), 200);
  FreeImage_GetPalette(image.get())[10].rgbGreen = 1;

  // Level 0 asks for the background's own mode as the scale, here 60.
  bitmap_ptr result(flat_field_divide(image.get(), background.get(), 0));
  ASSERT_NE(result, nullptr);
  // 30/60*60, 30/30*60, 0, 200/30*60 limited, background 0, 45/30*60, 60/60*60
  EXPECT_EQ(pixel_bytes(result.get()), (std::vector<uint8_t>{30, 60, 0, 255, 0, 90, 60}));
  // 1024 bytes are the 256 palette entries of four bytes each.
  EXPECT_EQ(std::memcmp(FreeImage_GetPalette(result.get()), FreeImage_GetPalette(image.get()), 1024), 0);
  EXPECT_EQ(FreeImage_GetDotsPerMeterX(result.get()), 100u);
  EXPECT_EQ(FreeImage_GetDotsPerMeterY(result.get()), 200u);
}

TEST(FlatFieldDivide, UniformBackgroundKeepsTheImageAndMostlyBlackOneDoesNotBlackIt) {
  // The largest value is 6*40 + 2*3 = 246, so the cast loses nothing. With a width of 7, FreeImage
  // pads each scanline to 8 bytes, so the rows are not contiguous.
  auto image_pixel = [](unsigned x, unsigned y) { return static_cast<uint8_t>(x * 40 + y * 3); };
  bitmap_ptr image = make_grey(7, 3, image_pixel);
  bitmap_ptr uniform = make_grey(7, 3, [](unsigned, unsigned) { return 77; });
  // With every background pixel at 77 the mode is 77 too, and dividing by it and multiplying back
  // must round to the original value at each pixel.
  bitmap_ptr same(flat_field_divide(image.get(), uniform.get(), 0));
  EXPECT_EQ(pixel_bytes(same.get()), pixel_bytes(image.get()));

  // 0 is the most frequent background byte; the mode is 50, and only the
  // pixels over a zero background become 0.
  bitmap_ptr mostly_black = make_grey(7, 3, [](unsigned x, unsigned) { return x < 4 ? 0 : 50; });
  // Four of the seven columns are black, which makes 12 zeros against 9 fifties. Over the fifties
  // the scale equals the divisor, so the image comes back unchanged.
  std::vector<uint8_t> expected;
  for (unsigned y = 0; y < 3; ++y)
    for (unsigned x = 0; x < 7; ++x) expected.push_back(x < 4 ? 0 : image_pixel(x, y));
  for (auto divide : {flat_field_divide, flat_field_divide_reference}) {
    bitmap_ptr result(divide(image.get(), mostly_black.get(), 0));
    EXPECT_EQ(pixel_bytes(result.get()), expected);
  }
  bitmap_ptr black = make_grey(7, 3, [](unsigned, unsigned) { return 0; });
  bitmap_ptr all_black(flat_field_divide(image.get(), black.get(), 0));
  EXPECT_EQ(pixel_bytes(all_black.get()), std::vector<uint8_t>(21, 0));
}

TEST(FlatFieldDivide, LevelTakesThePlaceOfTheMode) {
  // The mode is 60; every quotient is multiplied by the level instead.
  const std::vector<uint8_t> background_values{60, 30, 60, 30, 0, 30, 60};
  bitmap_ptr background =
      make_grey(7, 1, [&](unsigned x, unsigned) { return background_values[x]; });
  const std::vector<uint8_t> image_values{30, 30, 0, 200, 9, 45, 60};
  bitmap_ptr image = make_grey(7, 1, [&](unsigned x, unsigned) { return image_values[x]; });
  const struct {
    // 0 selects the mode; any other value replaces it. The level may exceed the 8-bit range: with
    // 100000 every non-zero quotient here reaches the limit of 255, while zero pixels and zero
    // backgrounds still give 0.
    uint32_t level;
    std::vector<uint8_t> expected;
  } cases[] = {
      {0, {30, 60, 0, 255, 0, 90, 60}},
      {240, {120, 240, 0, 255, 0, 255, 240}},  // 30/60*240, 30/30*240, ..., 45/30*240 limited
      {1, {1, 1, 0, 7, 0, 2, 1}},              // 0.5+0.5, 1.5, 6.67+0.5, 1.5+0.5
      {100000, {255, 255, 0, 255, 0, 255, 255}},
  };
  for (const auto& c : cases) {
    for (auto divide : {flat_field_divide, flat_field_divide_reference}) {
      bitmap_ptr result(divide(image.get(), background.get(), c.level));
      EXPECT_EQ(pixel_bytes(result.get()), c.expected) << "level " << c.level;
    }
    // The in-place form overwrites the background bitmap it is given, so each case works on a
    // clone and the original stays intact for the next level.
    bitmap_ptr in_place(FreeImage_Clone(background.get()));
    ASSERT_TRUE(flat_field_divide_in_place(image.get(), in_place.get(), c.level));
    EXPECT_EQ(pixel_bytes(in_place.get()), c.expected) << "level " << c.level << ", in place";
  }
}

uint16_t mode_of16(const std::vector<uint16_t>& values) {
  value_table16 table;
  for (uint16_t value : values) tally_value(table, value);
  return background_mode(table);
}

// Every case as the value table counts it and as the histogram does, in a
// one-scanline view and, for an even count, in a view of two scanlines with
// scanline 0 last in memory, each padded with a sample that must not count.
TEST(BackgroundMode16, MostFrequentSampleFirstMetZeroOnlyAlone) {
  const struct {
    const char* name;
    std::vector<uint16_t> samples;
    uint16_t expected;
  } cases[] = {
      {"tie, first met wins", {7000, 9000, 9000, 7000}, 7000},
      {"tie, the other way", {9000, 7000, 7000, 9000}, 9000},
      // The low bytes are all 44: a count of bytes would give 44.
      {"values above 255", {300, 556, 44, 300, 812}, 300},
      {"high bytes alike", {513, 258, 258, 769, 513, 513}, 513},
      {"tie won by a value met after the first", {3, 40000, 65535, 65535, 40000}, 40000},
      {"zero most frequent", {0, 0, 0, 256, 513, 513}, 513},
      {"zero most frequent, tie after it", {0, 3000, 0, 7000, 3000, 7000, 0}, 3000},
      {"only zeros", {0, 0, 0, 0}, 0},
      {"the largest sample", {0, 0, 65535}, 65535},
      {"all values differ", {12345, 1, 2, 3}, 12345},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(mode_of16(c.samples), c.expected) << c.name;
    const auto width = static_cast<uint32_t>(c.samples.size());
    // The last field is the distance between scanlines in bytes, hence two per sample.
    const grey16_view row{c.samples.data(), width, 1, static_cast<ptrdiff_t>(2 * width)};
    EXPECT_EQ(histogram_background_mode(row), c.expected) << c.name;
    // Scanline 0 holds the first half of the samples, scanline 1 the rest.
    if (width % 2 != 0) continue;
    const uint32_t half = width / 2;
    // Each scanline has one extra sample of 9999. If the padding were counted, it would occur
    // twice and beat 12345 in the case where all values differ.
    std::vector<uint16_t> memory(2 * (half + 1), 9999);
    std::copy(c.samples.begin() + half, c.samples.end(), memory.begin());
    std::copy(c.samples.begin(), c.samples.begin() + half, memory.begin() + half + 1);
    const auto pitch = static_cast<ptrdiff_t>(2 * (half + 1));
    // For {7000, 9000, 9000, 7000} memory holds 9000, 7000, 9999, 7000, 9000, 9999. The view
    // starts at index 3 and steps back 6 bytes, so it meets 7000 first; a walk in memory order
    // would meet 9000 first and settle the tie the wrong way.
    const grey16_view bottom_up{memory.data() + half + 1, half, 2, -pitch};
    EXPECT_EQ(histogram_background_mode(bottom_up), c.expected) << c.name << ", bottom up";
  }
  EXPECT_EQ(mode_of16({}), 0);
}

TEST(DivideSample, OrderOfOperationsAndLimits) {
  const struct {
    uint16_t image, background;
    // Wider than a sample, because one case passes 70000: 1/65535*70000 is about 1.07 and gives 1.
    uint32_t scale;
    uint16_t expected;
  } cases[] = {
      {100, 50, 120, 240},       {200, 50, 120, 480},  // above 255
      {1, 2, 1, 1},              {3, 2, 5, 8},         {1, 3, 1, 0},
      {1, 98, 147, 1},           // quotient first: just below 1.5
      {2293, 98, 147, 3439},     // o * scale / b, or the exact value, gives 3440
      {40000, 20000, 30000, 60000},
      {60000, 30000, 40000, 65535},  // 80000.5 limited
      {65534, 1, 1, 65534},      {65535, 1, 65535, 65535}, {65535, 65535, 65535, 65535},
      {65534, 65535, 65535, 65534},
      {1, 65535, 70000, 1},      // a scale beyond the samples' range
      {0, 0, 9, 0},              {0, 17, 200, 0},      {5, 0, 0, 0},
      {5, 0, 65535, 0},          {77, 77, 0, 0},
  };
  for (const auto& c : cases)
    EXPECT_EQ(divide_sample(c.image, c.background, c.scale), c.expected)
        << c.image << " / " << c.background << " * " << c.scale;
}

// Builds a single scanline, so one copy fills it and the pitch does not matter.
bitmap_ptr make_grey16(const std::vector<uint16_t>& samples) {
  bitmap_ptr bitmap(FreeImage_AllocateT(FIT_UINT16, static_cast<int>(samples.size()), 1, 16));
  std::memcpy(FreeImage_GetBits(bitmap.get()), samples.data(), samples.size() * 2);
  return bitmap;
}

// Reads scanline 0 only, which is the whole bitmap for those made by make_grey16.
std::vector<uint16_t> samples_of(FIBITMAP* bitmap) {
  const auto* bits = reinterpret_cast<const uint16_t*>(FreeImage_GetBits(bitmap));
  return std::vector<uint16_t>(bits, bits + FreeImage_GetWidth(bitmap));
}

TEST(FlatFieldDivide16, DividesSamplesByTheModeOrTheLevel) {
  // The mode is 3000 (met before 600, as often); 0 is more frequent.
  const std::vector<uint16_t> background{3000, 600, 0, 0, 0, 600, 3000, 1500, 65535};
  const std::vector<uint16_t> image{1500, 600, 0, 9, 0, 65535, 6000, 65535, 65535};
  bitmap_ptr image_bitmap = make_grey16(image);
  bitmap_ptr background_bitmap = make_grey16(background);
  FreeImage_SetDotsPerMeterX(image_bitmap.get(), 1234);
  FreeImage_SetDotsPerMeterY(image_bitmap.get(), 5678);
  const struct {
    uint32_t level;
    std::vector<uint16_t> expected;
  } cases[] = {
      {0, {1500, 3000, 0, 0, 0, 65535, 6000, 65535, 3000}},
      {300, {150, 300, 0, 0, 0, 32768, 600, 13107, 300}},  // 65535/600*300 = 32767.5
      {65535, {32768, 65535, 0, 0, 0, 65535, 65535, 65535, 65535}},
  };
  for (const auto& c : cases) {
    // The expected samples are the same for one thread and for three, so the result must not
    // depend on how the work is split.
    for (int threads : {1, 3}) {
      set_thread_count(threads);
      for (auto divide : {flat_field_divide, flat_field_divide_reference}) {
        bitmap_ptr result(divide(image_bitmap.get(), background_bitmap.get(), c.level));
        ASSERT_NE(result, nullptr);
        // samples_of reads two bytes per sample, so its values mean something only if the result
        // has kept the 16-bit type.
        EXPECT_EQ(FreeImage_GetImageType(result.get()), FIT_UINT16);
        EXPECT_EQ(samples_of(result.get()), c.expected) << "level " << c.level;
        EXPECT_EQ(FreeImage_GetDotsPerMeterX(result.get()), 1234u);
        EXPECT_EQ(FreeImage_GetDotsPerMeterY(result.get()), 5678u);
      }
      bitmap_ptr in_place(FreeImage_Clone(background_bitmap.get()));
      ASSERT_TRUE(flat_field_divide_in_place(image_bitmap.get(), in_place.get(), c.level));
      EXPECT_EQ(samples_of(in_place.get()), c.expected) << "level " << c.level << ", in place";
    }
  }
  // The thread count outlasts the loop, so it is set again before the remaining checks.
  set_thread_count(0);
  // An 8-bit background for a 16-bit image is no background.
  bitmap_ptr grey = make_grey(9, 1, [](unsigned, unsigned) { return 7; });
  // The grey bitmap has the image's size, 9 by 1, so its type is the only ground for refusal. The
  // two allocating forms report it with null, the in-place form with false.
  EXPECT_EQ(flat_field_divide(image_bitmap.get(), grey.get(), 0), nullptr);
  EXPECT_EQ(flat_field_divide_reference(image_bitmap.get(), grey.get(), 0), nullptr);
  EXPECT_FALSE(flat_field_divide_in_place(image_bitmap.get(), grey.get(), 0));
}

}  // namespace
