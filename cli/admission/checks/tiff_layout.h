// What the first image of a TIFF file holds, read with libtiff before
// FreeImage decodes it.
#pragma once

#include <cstdio>

// Whether the first image of the TIFF read from `file` (from its start) has
// one or two 8-bit samples per pixel (grey, or grey and alpha), the only
// layouts FreeImage can load as 8-bit greyscale. Any other layout is
// answered without decoding: FreeImage's TIFF reader asserts (and so aborts
// the program) on some absurd ones, such as 48 samples of 1 bit. True when
// libtiff cannot read the directory at all; the loader then reports the
// file.
bool tiff_may_be_greyscale(std::FILE* file);
