/*
 * Overwrites all 256 entries of the result's palette when bits_per_pixel is 8 and neither palette
 * is null, then copies both resolutions at any depth.
 */
#include "blur/reference/palette_and_resolution.h"

#include <cstring>

void copy_palette_and_resolution(FIBITMAP* source, FIBITMAP* result, unsigned bits_per_pixel) {
  if (bits_per_pixel == 8) {
    RGBQUAD* from = FreeImage_GetPalette(source);
    RGBQUAD* to = FreeImage_GetPalette(result);
    if (from != nullptr && to != nullptr) std::memcpy(to, from, 256 * sizeof(RGBQUAD));
  }
  FreeImage_SetDotsPerMeterX(result, FreeImage_GetDotsPerMeterX(source));
  FreeImage_SetDotsPerMeterY(result, FreeImage_GetDotsPerMeterY(source));
}
