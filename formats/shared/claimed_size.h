// The size an image file claims, read by us for formats FreeImage cannot
// read header-only: their loaders allocate whatever bitmap the file claims
// before reading any pixel, so the claim is read first (see each format's
// row in format_table.cpp).
#pragma once

struct claimed_size {
  unsigned width;
  unsigned height;
  unsigned bits_per_pixel;  // of the bitmap FreeImage would allocate
};
