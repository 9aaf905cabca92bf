// PNG's row of the format table.
#pragma once

#include "formats/png/png_grey_reader.h"
#include "formats/shared/format_row.h"

// 8-bit greyscale PNGs, inflated by zlib; 16-bit ones too with --16-bit.
inline FIBITMAP* read_png(const byte_source& source) { return png_grey_read(source); }
inline FIBITMAP* read_png16(const byte_source& source) {
  return png_grey_read(source, png_depths::eight_or_sixteen_bit);
}

// A result: a filter byte per row, and stored deflate blocks at worst.
inline constexpr format_row png_row{
    .format = FIF_PNG, .readable = true, .header_only_load = true, .own_reader = read_png,
    .own_reader16 = read_png16,
    .writable = true, .holds_grey8 = true, .holds_grey16 = true, .worst_bytes_per_pixel = 4};
