// JPEG XR's row of the format table.
#pragma once

#include "formats/jxr/jxr_metadata.h"
#include "formats/shared/format_row.h"

// (JPEG XR is read: the metadata entries on which jxrlib asserts are refused
// by the first, and any other abort inside the worker ends the run as a
// stopped one.)
inline constexpr layout_check jxr_checks[] = {
    {jxr_metadata_entries_sound, nullptr},
    {jxr_metadata_readable, "embedded metadata"},
};

// The writer fails on every 8-bit greyscale image, after the whole
// correction.
inline constexpr format_row jxr_row{
    .format = FIF_JXR, .readable = true, .checks = jxr_checks, .header_only_load = true,
    .writable = true, .holds_grey8 = true, .holds_grey16 = true, .writer_broken = true,
    .worst_bytes_per_pixel = any_coder};
