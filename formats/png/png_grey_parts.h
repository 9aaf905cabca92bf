// What the grey PNG reader shares with the read through libdeflate that the
// tests and timers keep beside it (testing/png): the judgement of the image
// data before it is inflated, and the bitmap its rows go into.
#pragma once

#include <FreeImage.h>

#include <cstdint>

#include "formats/png/png_chunks.h"
#include "formats/shared/byte_source.h"

// Whether image data that must inflate to `inflated_size` bytes may do so
// (no deflate stream gives more than 1032 bytes a byte), fits in memory's
// sizes, and names a window that libpng's zlib follows every distance in.
bool png_stream_is_worth_inflating(const byte_source& source, const png_grey_layout& layout,
                                   uint64_t inflated_size);

// A bitmap of the layout's size and the layout's resolution: 8-bit with the
// black-to-white ramp FreeImage gives grey PNGs, or FIT_UINT16 (no palette)
// for a 16-bit layout; nullptr when it cannot be allocated.
FIBITMAP* png_grey_bitmap(const png_grey_layout& layout);

struct png_bitmap_deleter {
  void operator()(FIBITMAP* bitmap) const { FreeImage_Unload(bitmap); }
};
