// Whether a reader of our own gave FreeImage's bitmap: every property the
// program reads or writes of a loaded image, for the fuzzer and the corpus
// tool to hold both readers to.
#pragma once

#include <FreeImage.h>

// nullptr when `ours` and `theirs` are the same bitmap in type, depth, size,
// pitch, every scanline byte (padding too), palette, colour type,
// transparency, background colour, resolution, ICC profile, thumbnail and
// metadata counts; otherwise the first property that differs.
const char* bitmap_difference(FIBITMAP* ours, FIBITMAP* theirs);
