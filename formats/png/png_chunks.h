// The chunk layout of the PNGs our own reader takes, read and checked from a
// byte source; anything else is not a layout of ours.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "formats/shared/byte_source.h"

// One IDAT's data in the source.
struct png_data_span {
  uint64_t offset;
  uint32_t length;
  uint32_t stored_crc;
};

struct png_grey_layout {
  uint32_t width;
  uint32_t height;
  uint8_t bit_depth;  // 8, or 16 where it was asked for
  bool resolution_in_metres;  // a pHYs with unit 1
  uint32_t dots_per_metre_x;
  uint32_t dots_per_metre_y;
  // Where each IDAT's data lies in the source, in order: their CRCs are
  // checked by gather_png_image_data.
  std::vector<png_data_span> image_data;
  uint64_t image_data_size;  // their lengths' sum
};

// The layout, or nothing when the source is not an 8-bit greyscale (or,
// where `sixteen_bit_too`, 16-bit greyscale), non-interlaced PNG of only
// IHDR, pHYs, IDAT and IEND chunks in their order, the CRCs of all but the
// IDATs right.
std::optional<png_grey_layout> read_png_grey_layout(const byte_source& source,
                                                    bool sixteen_bit_too = false);

// Every IDAT's data of `layout` copied into `data` (image_data_size bytes)
// in order; false when a CRC is wrong or the source ends early.
bool gather_png_image_data(const byte_source& source, const png_grey_layout& layout, uint8_t* data);
