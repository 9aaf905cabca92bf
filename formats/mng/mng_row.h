// The rows of MNG and of JNG, its JPEG-coded sibling, in the format table:
// both are read by the same chunk reader.
#pragma once

#include "formats/mng/mng_chunks.h"
#include "formats/shared/format_row.h"

inline constexpr layout_check mng_checks[] = {
    {mng_chunks_complete, nullptr},
    {mng_backgrounds_hold_colours, "a greyscale background colour (bKGD)"},
};

inline constexpr format_row jng_row{
    .format = FIF_JNG, .readable = true, .checks = mng_checks, .header_only_load = true,
    .writable = true, .holds_grey8 = true, .worst_bytes_per_pixel = any_coder};

inline constexpr format_row mng_row{
    .format = FIF_MNG, .readable = true, .checks = mng_checks, .worst_bytes_per_pixel = any_coder};
