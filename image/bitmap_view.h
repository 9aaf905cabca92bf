// The view of a FreeImage bitmap, for the entry points that take bitmaps
// and run the code written for views.
#pragma once

#include <FreeImage.h>

#include "image/grey_view.h"

// Scanline 0 (FreeImage_GetBits) first, FreeImage_GetPitch apart, the
// bitmap's width in pixels: its pixel bytes for an 8-bit bitmap (the blur
// also takes deeper ones, with their bytes per pixel beside the view).
inline writable_grey_view view_of(FIBITMAP* bitmap) {
  return {FreeImage_GetBits(bitmap), FreeImage_GetWidth(bitmap), FreeImage_GetHeight(bitmap),
          static_cast<ptrdiff_t>(FreeImage_GetPitch(bitmap))};
}

// The same for a FIT_UINT16 bitmap: its width in samples.
inline writable_grey16_view view16_of(FIBITMAP* bitmap) {
  return {reinterpret_cast<uint16_t*>(FreeImage_GetBits(bitmap)), FreeImage_GetWidth(bitmap),
          FreeImage_GetHeight(bitmap), static_cast<ptrdiff_t>(FreeImage_GetPitch(bitmap))};
}
