// Targa's row of the format table.
#pragma once

#include "formats/shared/format_row.h"
#include "formats/targa/targa_runs.h"
#include "formats/targa/targa_thumbnail.h"

inline constexpr layout_check targa_checks[] = {
    {targa_runs_sound, nullptr},
    {targa_thumbnail_fits, nullptr},
};

// A result is uncompressed.
inline constexpr format_row targa_row{
    .format = FIF_TARGA, .readable = true, .checks = targa_checks, .header_only_load = true,
    .writable = true, .holds_grey8 = true, .worst_bytes_per_pixel = 2};
