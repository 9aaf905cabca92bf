/*
 * Checks the blur of whole bitmaps against results rebuilt from its own parts. A test makes a
 * source bitmap, blurs it, and compares the outcome with lines put through the kernel and line
 * convolution directly, scanlines first and then columns over the stored, already floored samples.
 * Other tests pin what is copied, what stays zero and which calls give no result, and the last
 * checks the row and column accessors alone. Pixel bytes are compared packed, without scanline
 * padding, unless a test reads the padding itself.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "blur/gaussian_blur.h"
#include "tests/test_images.h"

namespace {

// The cast keeps the low 8 bits: at x = 3, y = 2 it is (111 + 182) ^ 6 = 291, stored as 35. The
// xor with x * y makes rows differ by more than a constant, so swapped or shifted lines show.
uint8_t pattern(unsigned x, unsigned y) { return static_cast<uint8_t>((x * 37 + y * 91) ^ (x * y)); }

// The radius must be one that yields a kernel, as the length is not checked here. The kernel
// belongs to the caller and is released with free, not delete.
std::vector<uint8_t> convolve_with_radius(double radius, const std::vector<uint8_t>& line) {
  double* kernel = nullptr;
  const int32_t length = make_gaussian_kernel(radius, &kernel);
  std::vector<uint8_t> out(line.size());
  convolve_line(kernel, length, line.data(), out.data(), static_cast<int32_t>(line.size()), 1);
  std::free(kernel);
  return out;
}

TEST(GaussianBlur, LeavesTheSourceAndCopiesPaletteAndResolution) {
  bitmap_ptr source = make_grey(7, 5, pattern);
  // This points into the source bitmap, so the comparison below reads the source's palette as it
  // is after the blur; 1024 bytes are 256 entries of 4.
  RGBQUAD* palette = FreeImage_GetPalette(source.get());
  palette[3].rgbRed = 200;  // any palette, not only a grey ramp, is copied
  // The two resolutions differ so that exchanged axes would fail the test.
  FreeImage_SetDotsPerMeterX(source.get(), 3780);
  FreeImage_SetDotsPerMeterY(source.get(), 1234);
  const std::vector<uint8_t> before = pixel_bytes(source.get());

  bitmap_ptr result(gaussian_blur(source.get(), 2.0));
  ASSERT_NE(result, nullptr);
  EXPECT_NE(result.get(), source.get());
  EXPECT_EQ(pixel_bytes(source.get()), before);
  EXPECT_EQ(FreeImage_GetWidth(result.get()), 7u);
  EXPECT_EQ(FreeImage_GetHeight(result.get()), 5u);
  EXPECT_EQ(FreeImage_GetBPP(result.get()), 8u);
  EXPECT_EQ(std::memcmp(FreeImage_GetPalette(result.get()), palette, 1024), 0);
  EXPECT_EQ(FreeImage_GetDotsPerMeterX(result.get()), 3780u);
  EXPECT_EQ(FreeImage_GetDotsPerMeterY(result.get()), 1234u);
}

TEST(GaussianBlur, RowPassThenColumnPassOverStoredBytes) {
  // A wide bitmap two scanlines high: each column of two pixels is the
  // short-line mean of two row-pass bytes, which pins the order of passes.
  const unsigned width = 30;
  bitmap_ptr source = make_grey(width, 2, pattern);
  bitmap_ptr result(gaussian_blur(source.get(), 1.0));
  const std::vector<uint8_t> bytes = pixel_bytes(source.get());
  const std::vector<uint8_t> row0 =
      convolve_with_radius(1.0, std::vector<uint8_t>(bytes.begin(), bytes.begin() + width));
  const std::vector<uint8_t> row1 =
      convolve_with_radius(1.0, std::vector<uint8_t>(bytes.begin() + width, bytes.end()));
  const std::vector<uint8_t> blurred = pixel_bytes(result.get());
  for (unsigned x = 0; x < width; ++x) {
    // Both passes go through the same helper, so this expects exact bytes, with no tolerance.
    // Packed scanline 1 starts at index 30, hence width + x for the lower pixel.
    const std::vector<uint8_t> column = convolve_with_radius(1.0, {row0[x], row1[x]});
    EXPECT_EQ(blurred[x], column[0]) << "column " << x;
    EXPECT_EQ(blurred[width + x], column[1]) << "column " << x;
  }
}

TEST(GaussianBlur, SixteenBitSamplesTakeTheSamePassesOverStoredSamples) {
  // The same two scanlines of 16-bit samples over the whole range: each
  // sample is one value, never two bytes, and the column pass reads the
  // floored samples the row pass stored. The fast and the reference blur.
  const unsigned width = 30;
  // These are raw bitmaps, so the source and each result are unloaded by hand below.
  FIBITMAP* source = FreeImage_AllocateT(FIT_UINT16, static_cast<int>(width), 2, 16);
  std::vector<uint16_t> rows[2];
  for (int y = 0; y < 2; ++y) {
    auto* line = reinterpret_cast<uint16_t*>(FreeImage_GetScanLine(source, y));
    for (unsigned x = 0; x < width; ++x)
      line[x] = static_cast<uint16_t>((x * 12347u + static_cast<unsigned>(y) * 40009u) % 65536u);
    // The expected values are built from this copy, taken before either blur runs.
    rows[y].assign(line, line + width);
  }
  double* kernel = nullptr;
  const int32_t length = make_gaussian_kernel(1.0, &kernel);
  std::vector<uint16_t> row_pass[2] = {std::vector<uint16_t>(width), std::vector<uint16_t>(width)};
  for (int y = 0; y < 2; ++y)
    convolve_line16(kernel, length, rows[y].data(), row_pass[y].data(),
                    static_cast<int32_t>(width));
  // Both blurs have run before the first pass of the loop, since the list is built first; each
  // result is then checked and unloaded in its own pass.
  for (FIBITMAP* result : {gaussian_blur_reference(source, 1.0), gaussian_blur(source, 1.0)}) {
    ASSERT_NE(result, nullptr);
    ASSERT_EQ(FreeImage_GetImageType(result), FIT_UINT16);
    for (unsigned x = 0; x < width; ++x) {
      const uint16_t column[2] = {row_pass[0][x], row_pass[1][x]};
      uint16_t expected[2];
      convolve_line16(kernel, length, column, expected, 2);
      for (int y = 0; y < 2; ++y)
        EXPECT_EQ(reinterpret_cast<const uint16_t*>(FreeImage_GetScanLine(result, y))[x],
                  expected[y])
            << "column " << x << " scanline " << y;
    }
    FreeImage_Unload(result);
  }
  // The kernel is still needed for every column above, so it can only go after the loop.
  std::free(kernel);
  FreeImage_Unload(source);
}

TEST(GaussianBlur, OneScanlineHighUsesTheShortLineRule) {
  // Every column is a single pixel: its window is the middle tap alone, so
  // each row-pass byte b becomes floor(b * tap / tap), not always b.
  bitmap_ptr source = make_grey(256, 1, [](unsigned x, unsigned) { return x; });
  bitmap_ptr result(gaussian_blur(source.get(), 3.0));
  double* kernel = nullptr;
  const int32_t length = make_gaussian_kernel(3.0, &kernel);
  const double middle_tap = kernel[length / 2];
  std::free(kernel);
  const std::vector<uint8_t> row = convolve_with_radius(3.0, pixel_bytes(source.get()));
  std::vector<uint8_t> expected;
  // Keep the multiplication before the division: rounding can leave the quotient just under b, and
  // the floor then gives b - 1. Simplifying this to b would expect the wrong byte.
  for (uint8_t b : row) expected.push_back(static_cast<uint8_t>(std::floor(b * middle_tap / middle_tap)));
  EXPECT_EQ(pixel_bytes(result.get()), expected);
}

TEST(GaussianBlur, ChannelsAreBlurredSeparately) {
  const unsigned width = 9, height = 6;
  std::vector<uint8_t> interleaved;
  std::vector<bitmap_ptr> planes;
  for (unsigned channel = 0; channel < 4; ++channel)
    planes.push_back(make_grey(width, height, [channel](unsigned x, unsigned y) {
      // Each channel gets its own picture: at x = 0, y = 0 the four planes hold 0, 185, 114 and
      // 43, so a mix-up between channels changes the result.
      return static_cast<uint8_t>(pattern(x + channel * 5, y * (channel + 1)));
    }));
  for (unsigned y = 0; y < height; ++y)
    for (unsigned x = 0; x < width; ++x)
      for (unsigned channel = 0; channel < 4; ++channel)
        interleaved.push_back(FreeImage_GetScanLine(planes[channel].get(), static_cast<int>(y))[x]);

  for (unsigned channels : {3u, 4u}) {
    std::vector<uint8_t> bytes;
    // For three channels this drops every fourth byte, leaving 162 of the 216; for four it keeps
    // them all.
    for (size_t i = 0; i < interleaved.size(); ++i)
      if (i % 4 < channels) bytes.push_back(interleaved[i]);
    bitmap_ptr source = make_bitmap(width, height, channels * 8, bytes);
    bitmap_ptr result(gaussian_blur(source.get(), 1.5));
    const std::vector<uint8_t> blurred = pixel_bytes(result.get());
    for (unsigned channel = 0; channel < channels; ++channel) {
      bitmap_ptr plane_blurred(gaussian_blur(planes[channel].get(), 1.5));
      const std::vector<uint8_t> expected = pixel_bytes(plane_blurred.get());
      // Pixel 2, channel 1 of a three-channel image is byte 2 * 3 + 1 = 7, compared with byte 2 of
      // that plane blurred alone.
      for (size_t p = 0; p < expected.size(); ++p)
        ASSERT_EQ(blurred[p * channels + channel], expected[p])
            << channels << " channels, channel " << channel << ", pixel " << p;
    }
  }
}

TEST(GaussianBlur, PaddingAndSubBytePixelsAreNotTouched) {
  bitmap_ptr source = make_grey(7, 3, [](unsigned, unsigned) { return 255; });
  bitmap_ptr result(gaussian_blur(source.get(), 0.0));
  const unsigned pitch = FreeImage_GetPitch(result.get());
  // Scanlines are padded to 4 bytes, so 7 pixels take 8; without a padding byte the loop below
  // would check nothing.
  ASSERT_GT(pitch, 7u);
  for (unsigned y = 0; y < 3; ++y)
    for (unsigned x = 7; x < pitch; ++x)
      EXPECT_EQ(FreeImage_GetScanLine(result.get(), static_cast<int>(y))[x], 0) << x;

  // Fewer than 8 bits per pixel give no whole byte per pixel: nothing is
  // filtered and no palette is copied.
  bitmap_ptr one_bit(FreeImage_Allocate(20, 4, 1));
  // Setting every source bit and a palette entry makes the zeros expected below prove that nothing
  // was carried over.
  std::memset(FreeImage_GetBits(one_bit.get()), 0xFF, FreeImage_GetPitch(one_bit.get()) * 4);
  FreeImage_GetPalette(one_bit.get())[1].rgbRed = 255;
  bitmap_ptr blurred_bits(gaussian_blur(one_bit.get(), 2.0));
  ASSERT_NE(blurred_bits, nullptr);
  EXPECT_EQ(FreeImage_GetBPP(blurred_bits.get()), 1u);
  for (size_t i = 0; i < FreeImage_GetPitch(blurred_bits.get()) * 4; ++i)
    EXPECT_EQ(FreeImage_GetBits(blurred_bits.get())[i], 0);
  EXPECT_EQ(FreeImage_GetPalette(blurred_bits.get())[1].rgbRed, 0);
}

TEST(GaussianBlur, NoBitmapOrNoKernelGivesNoResult) {
  EXPECT_EQ(gaussian_blur(nullptr, 1.0), nullptr);
  bitmap_ptr source = make_grey(4, 4, pattern);
  // A radius this large has no kernel, and the failure must come back as null.
  EXPECT_EQ(gaussian_blur(source.get(), 1e300), nullptr);
}

// A row holds 9 bytes of pixels but takes 12 in memory, so stepping by the pixel bytes alone would
// read the wrong columns. The arguments after the buffer are x, y, the number of pixels and the
// bytes per pixel.
TEST(BitmapLines, ColumnsStepByThePitch) {
  bitmap_ptr bitmap = make_bitmap(3, 4, 24, std::vector<uint8_t>{
      1, 2, 3, 4, 5, 6, 7, 8, 9,  10, 11, 12, 13, 14, 15, 16, 17, 18,
      19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35, 36});
  uint8_t line[12] = {};
  read_column(bitmap.get(), line, 1, 1, 3, 3);
  EXPECT_EQ(std::vector<uint8_t>(line, line + 9),
            (std::vector<uint8_t>{13, 14, 15, 22, 23, 24, 31, 32, 33}));
  read_row(bitmap.get(), line, 1, 2, 2, 3);
  EXPECT_EQ(std::vector<uint8_t>(line, line + 6), (std::vector<uint8_t>{22, 23, 24, 25, 26, 27}));

  const uint8_t column[6] = {91, 92, 93, 94, 95, 96};
  write_column(bitmap.get(), column, 2, 2, 2, 3);
  const uint8_t row[3] = {81, 82, 83};
  write_row(bitmap.get(), row, 0, 0, 1, 3);
  write_row(bitmap.get(), row, 0, 1, 0, 3);  // no pixels: nothing changes
  const std::vector<uint8_t> bytes = pixel_bytes(bitmap.get());
  EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.begin() + 3), (std::vector<uint8_t>{81, 82, 83}));
  EXPECT_EQ(bytes[9], 10);
  // Pixel x = 2 of row 2 starts at packed byte 2 * 9 + 2 * 3 = 24, and the one in the next row 9
  // bytes on, at 33.
  EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + 24, bytes.begin() + 27), (std::vector<uint8_t>{91, 92, 93}));
  EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + 33, bytes.end()), (std::vector<uint8_t>{94, 95, 96}));
}

}  // namespace
