// The fast correction of 8-bit pixels: the mode from one counting pass
// (none where a level is given), then one table lookup per pixel. The table
// holds divide_pixel's result for every pair of image and background byte
// under this run's mode or level, so each byte is exactly what divide_pixel
// gives. The bitmap entry points hand FIT_UINT16 bitmaps to the 16-bit
// division (flat_field_divide16.cpp).
#include "flatfield/flat_field_divide.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <new>

#include "flatfield/histogram_mode.h"
#include "flatfield/rising_rows.h"
#include "image/bitmap_view.h"

uint8_t divide_pixel(uint8_t image_byte, uint8_t background_byte, int mode) {
  if (image_byte == 0 || background_byte == 0) return 0;
  const double quotient = static_cast<double>(image_byte) / static_cast<double>(background_byte);
  const double scaled = quotient * static_cast<double>(mode);
  const double rounded = scaled + 0.5;
  const auto truncated = static_cast<int>(rounded);
  return truncated >= 255 ? 255 : static_cast<uint8_t>(truncated);
}

int byte_scale(uint32_t level) { return static_cast<int>(std::min<uint32_t>(level, 65535)); }

void copy_image_palette_and_resolution(FIBITMAP* image, FIBITMAP* result) {
  if (FreeImage_GetBPP(image) == 8) {
    RGBQUAD* from = FreeImage_GetPalette(image);
    RGBQUAD* to = FreeImage_GetPalette(result);
    if (from != nullptr && to != nullptr) std::memcpy(to, from, 256 * sizeof(RGBQUAD));
  }
  FreeImage_SetDotsPerMeterX(result, FreeImage_GetDotsPerMeterX(image));
  FreeImage_SetDotsPerMeterY(result, FreeImage_GetDotsPerMeterY(image));
}

namespace {

// A plain function with its own copies of the sizes: inside a lambda that
// captures them by reference, every byte stored could alias them, and the
// compiler would reload them per pixel.
void divide_rows(const uint8_t* table, const uint8_t* image_row, const uint8_t* background_row,
                 uint8_t* result_row, ptrdiff_t image_stride, ptrdiff_t background_stride,
                 ptrdiff_t result_stride, unsigned width, int64_t rows) {
  for (int64_t r = 0; r < rows; ++r) {
    for (unsigned x = 0; x < width; ++x)
      result_row[x] = table[image_row[x] * 256 + background_row[x]];
    image_row += image_stride;
    background_row += background_stride;
    result_row += result_stride;
  }
}

// The mode is taken before any byte is replaced, and each pixel's image and
// background bytes are read before its result byte is stored in the same
// place, so the result may be either input itself.
void divide_pixels(const grey_view& image, const grey_view& background,
                   const writable_grey_view& result, uint32_t level) {
  const int mode = level != 0 ? byte_scale(level) : histogram_background_mode(background);
  // Indexed by image byte * 256 + background byte.
  std::array<uint8_t, 256 * 256> quotients;
  for (int o = 0; o < 256; ++o)
    for (int b = 0; b < 256; ++b)
      quotients[o * 256 + b] = divide_pixel(static_cast<uint8_t>(o), static_cast<uint8_t>(b), mode);
  const uint8_t* table = quotients.data();

  // Each pixel on its own.
  divide_in_rising_rows(image, background, result,
                        [&](const uint8_t* image_row, const uint8_t* background_row,
                            uint8_t* result_row, ptrdiff_t image_stride,
                            ptrdiff_t background_stride, ptrdiff_t result_stride, int64_t rows) {
                          divide_rows(table, image_row, background_row, result_row, image_stride,
                                      background_stride, result_stride, image.width, rows);
                        });
}

bool is_uint16(FIBITMAP* bitmap) { return FreeImage_GetImageType(bitmap) == FIT_UINT16; }

// Writes the corrected image into `result`, which may be `background` itself.
// The counting pass takes buffers per thread.
bool try_divide_into(FIBITMAP* image, FIBITMAP* background, FIBITMAP* result, uint32_t level) {
  if (is_uint16(image)) {
    if (!flat_field_divide_view(view16_of(image), view16_of(background), view16_of(result), level))
      return false;
  } else {
    try {
      divide_pixels(view_of(image), view_of(background), view_of(result), level);
    } catch (const std::bad_alloc&) {
      return false;
    }
  }
  copy_image_palette_and_resolution(image, result);
  return true;
}

}  // namespace

FIBITMAP* flat_field_divide(FIBITMAP* image, FIBITMAP* background, uint32_t level) {
  if (is_uint16(image) != is_uint16(background)) return nullptr;
  const auto width = static_cast<int>(FreeImage_GetWidth(image));
  const auto height = static_cast<int>(FreeImage_GetHeight(image));
  FIBITMAP* result =
      is_uint16(image)
          ? FreeImage_AllocateT(FIT_UINT16, width, height, 16)
          : FreeImage_Allocate(width, height, static_cast<int>(FreeImage_GetBPP(image)), 0, 0, 0);
  if (result == nullptr) return nullptr;
  if (!try_divide_into(image, background, result, level)) {
    FreeImage_Unload(result);
    return nullptr;
  }
  return result;
}

bool flat_field_divide_in_place(FIBITMAP* image, FIBITMAP* background, uint32_t level) {
  if (is_uint16(image) != is_uint16(background)) return false;
  return try_divide_into(image, background, background, level);
}

bool flat_field_divide_view(const grey_view& image, const grey_view& background,
                            const writable_grey_view& result, uint32_t level) {
  if (background.width != image.width || background.height != image.height ||
      result.width != image.width || result.height != image.height)
    return false;
  try {
    divide_pixels(image, background, result, level);
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}
