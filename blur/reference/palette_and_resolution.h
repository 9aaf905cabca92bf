// What a blurred bitmap takes from its source besides the pixels; the fast
// and the reference blur both give it so.
#pragma once

#include <FreeImage.h>

// An 8-bit result gets the source's palette; every result its resolution.
void copy_palette_and_resolution(FIBITMAP* source, FIBITMAP* result, unsigned bits_per_pixel);
