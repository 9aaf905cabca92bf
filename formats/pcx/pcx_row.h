// PCX's row of the format table.
#pragma once

#include "formats/pcx/pcx.h"
#include "formats/shared/format_row.h"

// The first sets a lower bound on bytes per line for several planes, the second an upper one.
inline constexpr layout_check pcx_checks[] = {
    {pcx_planes_hold_width, nullptr},
    {pcx_lines_fit_width, nullptr},
};

inline constexpr format_row pcx_row{
    .format = FIF_PCX, .readable = true, .checks = pcx_checks, .header_only_load = true,
    .worst_bytes_per_pixel = any_coder};
