// Undoing the PNG row filters of one-byte pixels, and of two-byte ones
// (16-bit grey).
#pragma once

#include <cstddef>
#include <cstdint>

// Filter types 0 (none) to 4 (Paeth); larger ones are not PNG's.
inline constexpr uint8_t largest_png_filter = 4;

// Writes row `out` from its filtered bytes and the row above (`above`, all
// zeros for the first row). `filter` must be at most largest_png_filter.
void unfilter_png_row(uint8_t filter, const uint8_t* filtered, const uint8_t* above, uint8_t* out,
                      size_t width);

// Two rows at once: `out0` from `above`, then `out1` from `out0`. A row
// filtered by Average or Paeth is a chain of dependent steps, one per byte;
// two such chains interleaved keep the processor twice as busy.
void unfilter_png_row_pair(uint8_t filter0, const uint8_t* filtered0, uint8_t filter1,
                           const uint8_t* filtered1, const uint8_t* above, uint8_t* out0,
                           uint8_t* out1, size_t width);

// Whether a row is worth unfiltering in a pair with its neighbour.
inline bool png_filter_is_a_chain(uint8_t filter) { return filter == 3 || filter == 4; }

// The same, one byte at a time as the format defines it: the reference the
// fast one is tested against.
void unfilter_png_row_plainly(uint8_t filter, const uint8_t* filtered, const uint8_t* above,
                              uint8_t* out, size_t width);

// Rows of two-byte pixels (16-bit grey, samples big-endian as the file
// holds them): the byte to the left is the one two before. `size` is the
// row's bytes, twice its width. `filter` must be at most largest_png_filter.
void unfilter_png_row16(uint8_t filter, const uint8_t* filtered, const uint8_t* above,
                        uint8_t* out, size_t size);

// Two rows at once, as unfilter_png_row_pair: `out0` from `above`, then
// `out1` from `out0`. `out1` may be `above` itself.
void unfilter_png_row16_pair(uint8_t filter0, const uint8_t* filtered0, uint8_t filter1,
                             const uint8_t* filtered1, const uint8_t* above, uint8_t* out0,
                             uint8_t* out1, size_t size);

// The same, one byte at a time as the format defines it.
void unfilter_png_row16_plainly(uint8_t filter, const uint8_t* filtered, const uint8_t* above,
                                uint8_t* out, size_t size);
