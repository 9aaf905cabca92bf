// The size an image file claims, for formats FreeImage cannot read
// header-only: their loaders allocate whatever bitmap the file claims
// before reading any pixel, so the claim is read here first.
#pragma once

#include <FreeImage.h>

#include "cli/image_io.h"

struct claimed_size {
  unsigned width;
  unsigned height;
  unsigned bits_per_pixel;  // of the bitmap FreeImage would allocate
};

// Reads the claim of a GIF (the larger of its logical screen and its first
// image, either of which the loader may allocate), an SGI or a DDS file.
// Returns false for other formats and for files too damaged to say; the
// loader then deals with them.
bool read_claimed_size(FREE_IMAGE_FORMAT format, const input_source& source, claimed_size& size);
