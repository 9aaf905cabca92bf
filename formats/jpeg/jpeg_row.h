// JPEG's row of the format table, and WebP's: its reader hands an EXIF chunk
// to the same Exif reader as JPEG's, so the same checks guard it.
#pragma once

#include "formats/jpeg/jpeg_exif.h"
#include "formats/shared/format_row.h"

inline constexpr layout_check jpeg_checks[] = {{jpeg_exif_directories_within, nullptr}};

inline constexpr format_row jpeg_row{
    .format = FIF_JPEG, .readable = true, .checks = jpeg_checks, .header_only_load = true,
    .writable = true, .holds_grey8 = true, .worst_bytes_per_pixel = any_coder};

inline constexpr layout_check webp_checks[] = {{webp_exif_directories_within, nullptr}};

inline constexpr format_row webp_row{
    .format = FIF_WEBP, .readable = true, .checks = webp_checks, .header_only_load = true,
    .writable = true, .worst_bytes_per_pixel = any_coder};
