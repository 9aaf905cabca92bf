// The straightforward correction: the mode through the value table, one
// divide_pixel per pixel. The fast flat_field_divide gives exactly its bytes.
#include "flatfield/flat_field_divide_reference.h"

#include "flatfield/flat_field_divide.h"
#include "flatfield/value_table.h"


// Makes two passes, since the mode depends on the whole background and must be known before the
// first pixel is divided. The caller owns the returned bitmap; null means it could not be
// allocated.
FIBITMAP* flat_field_divide_reference(FIBITMAP* image, FIBITMAP* background) {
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

  value_table table{};
  for (unsigned r = 0; r < height; ++r) {
    // The background is stepped by the image's pitch, so both must share one scanline layout; the
    // result has its own pitch.
    const uint8_t* row = background_bits + r * pitch;
    for (unsigned x = 0; x < width; ++x) tally_value(table, row[x]);
  }
  const int mode = background_mode(table);

  // With mode 180, image byte 100 over background byte 200 gives 0.5 * 180 + 0.5 = 90.5, stored as
  // 90.
  for (unsigned r = 0; r < height; ++r) {
    const uint8_t* image_row = image_bits + r * pitch;
    const uint8_t* background_row = background_bits + r * pitch;
    uint8_t* result_row = result_bits + r * result_pitch;
    for (unsigned x = 0; x < width; ++x)
      result_row[x] = divide_pixel(image_row[x], background_row[x], mode);
  }

  copy_image_palette_and_resolution(image, result);
  return result;
}
