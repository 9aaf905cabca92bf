// What a blurred bitmap takes from its source besides the pixels; the fast
// and the reference blur both give it so.
#pragma once

#include <FreeImage.h>

// An 8-bit result gets the source's palette; every result its resolution.
void copy_palette_and_resolution(FIBITMAP* source, FIBITMAP* result, unsigned bits_per_pixel);

// Whether the blur takes a bitmap's pixels as 16-bit samples (FIT_UINT16)
// rather than as bytes.
inline bool has_16_bit_samples(FIBITMAP* bitmap) {
  return FreeImage_GetImageType(bitmap) == FIT_UINT16;
}

// A new bitmap of the source's type and size for the blur's result: 16-bit
// samples for a FIT_UINT16 source, else the source's depth with no masks.
FIBITMAP* allocate_blur_result(FIBITMAP* source);
