// Undoing the PNG row filters of one-byte pixels.
#pragma once

#include <cstddef>
#include <cstdint>

// Filter types 0 (none) to 4 (Paeth); larger ones are not PNG's.
inline constexpr uint8_t largest_png_filter = 4;

// Writes row `out` from its filtered bytes and the row above (`above`, all
// zeros for the first row). `filter` must be at most largest_png_filter.
void unfilter_png_row(uint8_t filter, const uint8_t* filtered, const uint8_t* above, uint8_t* out,
                      size_t width);

// The same, one byte at a time as the format defines it: the reference the
// fast one is tested against.
void unfilter_png_row_plainly(uint8_t filter, const uint8_t* filtered, const uint8_t* above,
                              uint8_t* out, size_t width);
