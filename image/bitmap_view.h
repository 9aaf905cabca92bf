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
