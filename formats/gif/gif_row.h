// GIF's row of the format table.
#pragma once

#include "formats/gif/gif.h"
#include "formats/shared/format_row.h"

inline constexpr layout_check gif_checks[] = {{gif_code_sizes_valid, nullptr}};

// A loader whose bitmap just fits may still fail on an unchecked later
// allocation: GIF's did, and so GIF is sized beforehand. A result: LZW
// codes of at most 12 bits.
inline constexpr format_row gif_row{
    .format = FIF_GIF, .readable = true, .checks = gif_checks, .claim = gif_claimed_size,
    .writable = true, .holds_grey8 = true, .worst_bytes_per_pixel = 4};
