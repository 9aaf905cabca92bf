// A bitmap as one of FreeImage's writers makes it, in memory.
#pragma once

#include <FreeImage.h>

#include <string>

// The file FreeImage_SaveToMemory makes of `bitmap` in `format` with
// `flags`; empty when the writer fails.
std::string encoded(FIBITMAP* bitmap, FREE_IMAGE_FORMAT format, int flags = 0);
