// The straightforward correction: the mode through the value table, one
// divide_pixel (or divide_sample) per pixel. The fast flat_field_divide
// gives exactly its samples.
#include "flatfield/flat_field_divide_reference.h"

#include "flatfield/flat_field_divide.h"
#include "flatfield/value_table.h"

namespace {

// Background scanline r is stepped with the image's pitch: the two have
// the same layout.
FIBITMAP* divide_reference16(FIBITMAP* image, FIBITMAP* background, uint32_t level) {
  // Only the image's pitch is read: it steps through the background as well, since both share one
  // scanline layout.
  const unsigned width = FreeImage_GetWidth(image);
  const unsigned height = FreeImage_GetHeight(image);
  const size_t pitch = FreeImage_GetPitch(image);
  FIBITMAP* result = FreeImage_AllocateT(FIT_UINT16, static_cast<int>(width),
                                         static_cast<int>(height), 16);
  if (result == nullptr) return nullptr;
  // The result is a new bitmap and is stepped by its own pitch, so nothing here relies on that
  // equalling the image's.
  const size_t result_pitch = FreeImage_GetPitch(result);
  const uint8_t* image_bits = FreeImage_GetBits(image);
  const uint8_t* background_bits = FreeImage_GetBits(background);
  uint8_t* result_bits = FreeImage_GetBits(result);

  // Tallied from scanline 0, each row from its first sample, because the order settles ties:
  // samples 7 9 9 7 count two of each, and 7, met first, is the mode.
  value_table16 table;
  for (unsigned r = 0; r < height; ++r) {
    const auto* row = reinterpret_cast<const uint16_t*>(background_bits + r * pitch);
    for (unsigned x = 0; x < width; ++x) tally_value(table, row[x]);
  }
  const uint32_t scale = level != 0 ? level : background_mode(table);

  for (unsigned r = 0; r < height; ++r) {
    const auto* image_row = reinterpret_cast<const uint16_t*>(image_bits + r * pitch);
    const auto* background_row = reinterpret_cast<const uint16_t*>(background_bits + r * pitch);
    auto* result_row = reinterpret_cast<uint16_t*>(result_bits + r * result_pitch);
    // Image 300 over background 200 at scale 1000 gives 1.5 * 1000 + 0.5 = 1500.5, stored as 1500.
    for (unsigned x = 0; x < width; ++x)
      result_row[x] = divide_sample(image_row[x], background_row[x], scale);
  }

  copy_image_palette_and_resolution(image, result);
  return result;
}

}  // namespace

// Sends FIT_UINT16 pairs to divide_reference16 and corrects bytes itself. Both inputs are only
// read, and the caller owns the bitmap returned.
FIBITMAP* flat_field_divide_reference(FIBITMAP* image, FIBITMAP* background, uint32_t level) {
  const bool sixteen_bit = FreeImage_GetImageType(image) == FIT_UINT16;
  // A 16-bit bitmap paired with one of another type is turned away before its scanlines are read
  // with the wrong sample size.
  if (sixteen_bit != (FreeImage_GetImageType(background) == FIT_UINT16)) return nullptr;
  if (sixteen_bit) return divide_reference16(image, background, level);

  const unsigned width = FreeImage_GetWidth(image);
  const unsigned height = FreeImage_GetHeight(image);
  const size_t pitch = FreeImage_GetPitch(image);
  const unsigned bits_per_pixel = FreeImage_GetBPP(image);

  FIBITMAP* result = FreeImage_Allocate(static_cast<int>(width), static_cast<int>(height),
                                        static_cast<int>(bits_per_pixel), 0, 0, 0);
  if (result == nullptr) return nullptr;
  const size_t result_pitch = FreeImage_GetPitch(result);
  const uint8_t* image_bits = FreeImage_GetBits(image);
  const uint8_t* background_bits = FreeImage_GetBits(background);
  uint8_t* result_bits = FreeImage_GetBits(result);

  // The braces matter: tally_value searches and appends by value_count, which must start at 0.
  value_table table{};
  for (unsigned r = 0; r < height; ++r) {
    const uint8_t* row = background_bits + r * pitch;
    for (unsigned x = 0; x < width; ++x) tally_value(table, row[x]);
  }
  // A level passes through byte_scale to stay within an int; a mode from the table is at most 255
  // and needs no limit.
  const int mode = level != 0 ? byte_scale(level) : background_mode(table);

  for (unsigned r = 0; r < height; ++r) {
    const uint8_t* image_row = image_bits + r * pitch;
    const uint8_t* background_row = background_bits + r * pitch;
    uint8_t* result_row = result_bits + r * result_pitch;
    for (unsigned x = 0; x < width; ++x)
      result_row[x] = divide_pixel(image_row[x], background_row[x], mode);
  }

  // Without the image's palette, an image stored with inverted greys would show its corrected
  // bytes in the wrong shades.
  copy_image_palette_and_resolution(image, result);
  return result;
}
