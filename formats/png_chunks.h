// The chunk layout of the PNGs our own reader takes, read and checked from a
// byte source; anything else is not a layout of ours.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "formats/byte_source.h"

struct png_grey_layout {
  uint32_t width;
  uint32_t height;
  bool resolution_in_metres;  // a pHYs with unit 1
  uint32_t dots_per_metre_x;
  uint32_t dots_per_metre_y;
  // The image data of every IDAT in order, their CRCs checked.
  std::vector<uint8_t> compressed;
};

// The layout, or nothing when the source is not an 8-bit greyscale,
// non-interlaced PNG of only IHDR, pHYs, IDAT and IEND chunks in their
// order, every CRC right.
std::optional<png_grey_layout> read_png_grey_layout(const byte_source& source);
