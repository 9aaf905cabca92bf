// TIFF's row of the format table: the checks and the mend of this folder,
// and the reader of formats/tiff/.
#pragma once

#include "formats/shared/format_row.h"
#include "formats/tiff/checks/tiff_dates.h"
#include "formats/tiff/checks/tiff_empty_metadata.h"
#include "formats/tiff/checks/tiff_iptc.h"
#include "formats/tiff/checks/tiff_layout.h"
#include "formats/tiff/checks/tiff_mend.h"
#include "formats/tiff/checks/tiff_resolution.h"
#include "formats/tiff/checks/tiff_samples.h"
#include "formats/tiff/tiff_grey_reader.h"

inline constexpr layout_check tiff_checks[] = {
    // Left after the mends only where a directory could not be mended (a
    // sub-directory's, say).
    {tiff_names_samples_per_pixel, "an 8-bit image that leaves out its samples per pixel"},
    {tiff_iptc_records_read_within, "big-endian or unpadded IPTC metadata"},
    {tiff_resolutions_fit, "a resolution of 2^32 dots a metre or more"},
    {tiff_dates_fill_their_fields, nullptr},
    {tiff_xmp_packets_hold_bytes, "an empty XMP packet"},
    {tiff_icc_profiles_hold_bytes, "an empty ICC profile"},
    {tiff_tags_hold_values, "an empty metadata tag"},
    {tiff_samples_fit_bitmap, "samples its reader cannot fit into its bitmap"},
};

inline bool mend_tiff_patches(patched_source& patched) { return mend_tiff(patched); }

// A TIFF's mend patches its directories only, so it costs those whatever
// the file's size.
inline constexpr layout_mend tiff_mend{tiff_needs_mend, nullptr, mend_tiff_patches};

// Plain 8-bit grey TIFFs, their strips or tiles decoded on every thread.
inline FIBITMAP* read_tiff(const byte_source& source) { return read_tiff_grey(source); }

// A result: LZW codes of at most 12 bits, in strips of many rows.
inline constexpr format_row tiff_row{
    .format = FIF_TIFF, .readable = true, .mend = tiff_mend, .checks = tiff_checks,
    .header_only_load = true, .colour_from_header = true,
    .own_reader = read_tiff, .own_reader_splits = true, .writable = true,
    .holds_grey8 = true, .holds_grey16 = true, .worst_bytes_per_pixel = 4};
