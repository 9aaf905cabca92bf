// The fast correction: the mode from one counting pass, then one table
// lookup per pixel. The table holds divide_pixel's result for every pair of
// image and background byte under this run's mode, so each byte is exactly
// what divide_pixel gives.
#include "flatfield/flat_field_divide.h"
#include "threads/thread_split.h"

#include <array>
#include <cstring>

uint8_t divide_pixel(uint8_t image_byte, uint8_t background_byte, int mode) {
  if (image_byte == 0 || background_byte == 0) return 0;
  const double quotient = static_cast<double>(image_byte) / static_cast<double>(background_byte);
  const double scaled = quotient * static_cast<double>(mode);
  const double rounded = scaled + 0.5;
  const auto truncated = static_cast<int>(rounded);
  return truncated >= 255 ? 255 : static_cast<uint8_t>(truncated);
}

FIBITMAP* flat_field_divide(FIBITMAP* image, FIBITMAP* background) {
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

  const int mode = histogram_background_mode(background_bits, width, height, pitch);
  // Indexed by image byte * 256 + background byte.
  std::array<uint8_t, 256 * 256> quotients;
  for (int o = 0; o < 256; ++o)
    for (int b = 0; b < 256; ++b)
      quotients[o * 256 + b] = divide_pixel(static_cast<uint8_t>(o), static_cast<uint8_t>(b), mode);
  const uint8_t* table = quotients.data();

  const auto rows = static_cast<int64_t>(height);
  split_across_threads(rows, 64, thread_count(), [&](int, int64_t begin, int64_t end) {
    for (int64_t r = begin; r < end; ++r) {
      const uint8_t* image_row = image_bits + r * pitch;
      const uint8_t* background_row = background_bits + r * pitch;
      uint8_t* result_row = result_bits + r * result_pitch;
      for (unsigned x = 0; x < width; ++x)
        result_row[x] = table[image_row[x] * 256 + background_row[x]];
    }
  });

  if (bits_per_pixel == 8) {
    RGBQUAD* from = FreeImage_GetPalette(image);
    RGBQUAD* to = FreeImage_GetPalette(result);
    if (from != nullptr && to != nullptr) std::memcpy(to, from, 256 * sizeof(RGBQUAD));
  }
  FreeImage_SetDotsPerMeterX(result, FreeImage_GetDotsPerMeterX(image));
  FreeImage_SetDotsPerMeterY(result, FreeImage_GetDotsPerMeterY(image));
  return result;
}
