// Our reader of the PNG layout the program corrects most: 8-bit greyscale,
// not interlaced, and 16-bit greyscale where asked for. It takes a file
// only when it can give exactly the bitmap
// FreeImage_LoadFromHandle(FIF_PNG, ..., 0) gives, and declines the rest
// for FreeImage to read.
//
// QUICK NOTES
// - Takes: signature, IHDR (8-bit grey, or 16-bit grey where asked for; not
//   interlaced; each side at most largest_png_side), at most one pHYs
//   before the image data (unit 0 or 1, values below 2^31), one or more
//   non-empty IDAT (not more than 65,536 of them unless they average 256
//   bytes or more), IEND, and nothing after it. Every CRC right; one zlib
//   stream over all IDAT data that ends with the data, checks its Adler-32,
//   and inflates to exactly height * (width * bytes a sample + 1) bytes;
//   filter types 0 to 4 only; a window the header names smaller than 32 KiB
//   only when the image data fits in it.
// - Declines every other file, silently and leaving nothing allocated. On
//   many FreeImage fails (damage) or sets more than pixels, a grey palette
//   and a resolution (text, time, gamma, transparency, background); the
//   rest (sRGB, sBIT, private chunks, a damaged or second pHYs, bytes after
//   the stream or IEND, interlacing) it reads plainly, but they are rare
//   and not worth proving. tests/png_grey_reader_test.cpp lists which.
// - png_grey_read inflates with zlib alone, reading the IDATs a little at a
//   time and unfiltering each row into the bitmap as it comes: the read
//   holds no more than the bitmap, and zlib, which must judge every stream
//   as libpng's does, is its floor anyway. Memory that runs out on the way
//   declines the file.
// - Gives: an 8-bit FIT_BITMAP with a black-to-white palette (or a
//   FIT_UINT16 of 16-bit samples in the machine's byte order, as libpng
//   swaps them for FreeImage), the rows bottom-up as FreeImage keeps them,
//   and the dots per metre of a pHYs in metres (FreeImage's default of 2835
//   otherwise).
// - Rows handed to a consumer are final only once the read returns a
//   bitmap: a nullptr after them means the file goes to FreeImage after
//   all (a damaged IDAT, filter byte or stream found on the way).
#pragma once

#include <FreeImage.h>

#include <cstdint>

#include "formats/shared/byte_source.h"

// libpng refuses wider or taller images by default (its user limits).
inline constexpr uint32_t largest_png_side = 1000000;

// Told of each band of rows as soon as they stand unfiltered in the
// bitmap, top of the picture first: rows [first_row, first_row + row_count)
// of the picture, that is scanlines height - first_row - row_count to
// height - first_row - 1. Called on the reading thread.
struct png_rows_consumer {
  void* context;
  void (*rows_ready)(void* context, FIBITMAP* bitmap, uint32_t first_row, uint32_t row_count);
};

// Rows handed over per call of a consumer.
inline constexpr uint32_t png_rows_per_band = 64;

// Which grey files the reader takes: 16-bit ones only for a caller that
// corrects them (--16-bit); any other leaves them to FreeImage, as every
// other layout.
enum class png_depths { eight_bit, eight_or_sixteen_bit };

// The bitmap, or nullptr when the file is not one this reader takes (the
// caller then loads it with FreeImage). The caller owns the bitmap.
FIBITMAP* png_grey_read(const byte_source& source, png_depths depths = png_depths::eight_bit);
FIBITMAP* png_grey_read(const byte_source& source, const png_rows_consumer& consumer,
                        png_depths depths = png_depths::eight_bit);
