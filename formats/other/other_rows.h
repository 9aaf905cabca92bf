// The rows of the format table of formats whose folder would hold one small
// check or claim: CUT, IFF, Sun's RAS, DDS and SGI.
#pragma once

#include "formats/other/cut_rows.h"
#include "formats/other/dds.h"
#include "formats/other/iff_chunks.h"
#include "formats/other/ras_size.h"
#include "formats/other/sgi.h"
#include "formats/shared/format_row.h"

inline constexpr layout_check cut_checks[] = {{cut_rows_within_height, nullptr}};
inline constexpr layout_check iff_checks[] = {{iff_chunks_fit_form, nullptr}};
inline constexpr layout_check ras_checks[] = {{ras_size_fits_int, nullptr}};
inline constexpr layout_check dds_checks[] = {{dds_size_fits_int, nullptr}};

inline constexpr format_row cut_row{
    .format = FIF_CUT, .readable = true, .checks = cut_checks, .header_only_load = true,
    .worst_bytes_per_pixel = any_coder};

inline constexpr format_row iff_row{
    .format = FIF_IFF, .readable = true, .checks = iff_checks, .worst_bytes_per_pixel = any_coder};

inline constexpr format_row ras_row{
    .format = FIF_RAS, .readable = true, .checks = ras_checks, .header_only_load = true,
    .worst_bytes_per_pixel = any_coder};

// The claim is the header's, which its loader allocates unchecked.
inline constexpr format_row dds_row{
    .format = FIF_DDS, .readable = true, .checks = dds_checks, .claim = dds_claimed_size,
    .worst_bytes_per_pixel = any_coder};

inline constexpr format_row sgi_row{
    .format = FIF_SGI, .readable = true, .claim = sgi_claimed_size,
    .worst_bytes_per_pixel = any_coder};
