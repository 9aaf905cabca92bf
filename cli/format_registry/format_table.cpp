#include "cli/format_registry/format_table.h"

#include <array>

#include "formats/gif/gif_row.h"
#include "formats/jpeg/jpeg_row.h"
#include "formats/jxr/jxr_row.h"
#include "formats/mng/mng_row.h"
#include "formats/other/other_rows.h"
#include "formats/pcx/pcx_row.h"
#include "formats/png/png_row.h"
#include "formats/pnm/pnm_row.h"
#include "formats/targa/targa_row.h"
#include "formats/tiff/checks/tiff_row.h"

namespace {

// The rows of formats with a folder of their own are that folder's; the
// others hold FreeImage's answers alone.
constexpr format_row rows[] = {
    // Rows padded to 4 bytes.
    {.format = FIF_BMP, .readable = true, .header_only_load = true, .writable = true,
     .holds_grey8 = true, .worst_bytes_per_pixel = 4},
    // An icon whose bitmap is larger than its directory entry says makes the
    // decoder write past the end of a heap buffer. The writer takes square
    // images of 16 to 256 pixels a side only; a result holds the image and
    // its mask, each row padded to 4 bytes.
    {.format = FIF_ICO, .readable = true, .unsafe = true, .header_only_load = true,
     .writable = true, .holds_grey8 = true, .smallest_side = 16, .largest_side = 256,
     .size_refusal = "Unsupported icon size", .worst_bytes_per_pixel = 8},
    jpeg_row,
    jng_row,
    {.format = FIF_KOALA, .readable = true, .worst_bytes_per_pixel = any_coder},
    iff_row,
    mng_row,
    pbm_row,
    pbmraw_row,
    {.format = FIF_PCD, .readable = true, .header_only_load = true,
     .worst_bytes_per_pixel = any_coder},
    pcx_row,
    pgm_row,
    pgmraw_row,
    png_row,
    ppm_row,
    ppmraw_row,
    ras_row,
    targa_row,
    tiff_row,
    // 1 bit a pixel.
    {.format = FIF_WBMP, .readable = true, .never_greyscale = true, .writable = true,
     .worst_bytes_per_pixel = any_coder},
    // Damaged layer and channel sizes make the decoder copy with negative
    // lengths and past the end of a heap buffer. The writer reports success
    // but writes a file that neither FreeImage nor ImageMagick can read back.
    {.format = FIF_PSD, .readable = true, .unsafe = true, .header_only_load = true,
     .writable = true, .holds_grey8 = true, .holds_grey16 = true, .writer_broken = true,
     .worst_bytes_per_pixel = any_coder},
    cut_row,
    // 1 bit a pixel; its reader never returns from a file cut short, so it
    // is not reached at all.
    {.format = FIF_XBM, .readable = true, .never_greyscale = true,
     .worst_bytes_per_pixel = any_coder},
    // A pixel row shorter than the header's width makes the decoder copy
    // from past the end of the row's buffer. A result takes two characters
    // a pixel, quoted row by row.
    {.format = FIF_XPM, .readable = true, .unsafe = true, .header_only_load = true,
     .writable = true, .holds_grey8 = true, .worst_bytes_per_pixel = 8},
    dds_row,
    gif_row,
    // Floating point.
    {.format = FIF_HDR, .readable = true, .never_greyscale = true, .header_only_load = true,
     .writable = true, .worst_bytes_per_pixel = any_coder},
    {.format = FIF_FAXG3, .worst_bytes_per_pixel = any_coder},
    sgi_row,
    // Floating point; its header reader allocates and reads without end for
    // an attribute whose size is absurd, so it is not reached at all.
    {.format = FIF_EXR, .readable = true, .never_greyscale = true, .header_only_load = true,
     .writable = true, .worst_bytes_per_pixel = any_coder},
    {.format = FIF_J2K, .readable = true, .writable = true, .holds_grey8 = true,
     .holds_grey16 = true, .worst_bytes_per_pixel = any_coder},
    {.format = FIF_JP2, .readable = true, .writable = true, .holds_grey8 = true,
     .holds_grey16 = true, .worst_bytes_per_pixel = any_coder},
    // Floating point.
    {.format = FIF_PFM, .readable = true, .never_greyscale = true, .header_only_load = true,
     .writable = true, .worst_bytes_per_pixel = any_coder},
    // A bitmap whose rows are stored unpacked (fewer than 8 bytes a row) at
    // 1 or 2 bits per pixel is expanded into 8 or 4 times the row's bytes,
    // past the end of the bitmap, even in a well-formed file.
    {.format = FIF_PICT, .readable = true, .unsafe = true, .worst_bytes_per_pixel = any_coder},
    {.format = FIF_RAW, .readable = true, .header_only_load = true, .decoder_runs_openmp = true,
     .worst_bytes_per_pixel = any_coder},
    webp_row,
    jxr_row,
};

// Each row at its format's number.
constexpr bool rows_in_order() {
  for (size_t i = 0; i < std::size(rows); ++i)
    if (rows[i].format != static_cast<FREE_IMAGE_FORMAT>(i)) return false;
  return true;
}
static_assert(rows_in_order());

constexpr format_row unknown_row{.format = FIF_UNKNOWN, .worst_bytes_per_pixel = any_coder};

}  // namespace

const format_row& format_row_of(FREE_IMAGE_FORMAT format) {
  const auto index = static_cast<int>(format);
  if (index < 0 || static_cast<size_t>(index) >= std::size(rows)) return unknown_row;
  return rows[index];
}

std::span<const format_row> format_rows() { return rows; }
