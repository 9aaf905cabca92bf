/*
 * Allocates the bitmap that a blur fills, then carries over what the passes leave out: palette and
 * resolution.
 */
#include "blur/reference/palette_and_resolution.h"

#include <cstring>

void copy_palette_and_resolution(FIBITMAP* source, FIBITMAP* result, unsigned bits_per_pixel) {
  // At 8 bits the pixels are palette indices, so the table goes along whole: 256 entries of 4
  // bytes, 1024 in all.
  if (bits_per_pixel == 8) {
    RGBQUAD* from = FreeImage_GetPalette(source);
    RGBQUAD* to = FreeImage_GetPalette(result);
    if (from != nullptr && to != nullptr) std::memcpy(to, from, 256 * sizeof(RGBQUAD));
  }
  FreeImage_SetDotsPerMeterX(result, FreeImage_GetDotsPerMeterX(source));
  FreeImage_SetDotsPerMeterY(result, FreeImage_GetDotsPerMeterY(source));
}

FIBITMAP* allocate_blur_result(FIBITMAP* source) {
  const auto width = static_cast<int>(FreeImage_GetWidth(source));
  const auto height = static_cast<int>(FreeImage_GetHeight(source));
  if (has_16_bit_samples(source)) return FreeImage_AllocateT(FIT_UINT16, width, height, 16);
  return FreeImage_Allocate(width, height, static_cast<int>(FreeImage_GetBPP(source)), 0, 0, 0);
}
