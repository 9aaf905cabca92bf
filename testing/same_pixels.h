// Whether two bitmaps of the same layout hold the same pixel bytes.
#pragma once

#include <FreeImage.h>

// Compares every scanline of `a` with `b`'s, FreeImage_GetLine(a) bytes
// each (the padding after them left out); `b` must be at least as large.
bool same_pixels(FIBITMAP* a, FIBITMAP* b);
