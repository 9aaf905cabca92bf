/*
 * Goes row by row because padding may separate the scanlines, and returns at the first row that
 * differs.
 */
#include "testing/same_pixels.h"

#include <cstring>

bool same_pixels(FIBITMAP* a, FIBITMAP* b) {
  const unsigned line = FreeImage_GetLine(a);
  for (unsigned y = 0; y < FreeImage_GetHeight(a); ++y)
    if (std::memcmp(FreeImage_GetScanLine(a, static_cast<int>(y)),
                    FreeImage_GetScanLine(b, static_cast<int>(y)), line) != 0)
      return false;
  return true;
}
