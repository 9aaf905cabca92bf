#include "cli/admission/format_table.h"

#include <array>

#include "cli/admission/checks/layout_checks.h"
#include "formats/png_grey_reader.h"
#include "formats/tiff_grey_reader.h"

namespace {

// 8-bit greyscale PNGs, inflated by zlib.
FIBITMAP* read_png(const byte_source& source) { return png_grey_read(source); }
// Plain 8-bit grey TIFFs, their strips or tiles decoded on every thread.
FIBITMAP* read_tiff(const byte_source& source) { return read_tiff_grey(source); }

// Layouts on which a reader is unsafe, found by fuzzing against an
// instrumented FreeImage and narrowed on real writers' files (each check's
// header says what its reader does wrong).
constexpr layout_check gif_checks[] = {{gif_code_sizes_valid, nullptr}};
constexpr layout_check cut_checks[] = {{cut_rows_within_height, nullptr}};
constexpr layout_check pnm_checks[] = {{pnm_numbers_fit, nullptr}};
constexpr layout_check mng_checks[] = {
    {mng_chunks_complete, nullptr},
    {mng_backgrounds_hold_colours, "a greyscale background colour (bKGD)"},
};
constexpr layout_check iff_checks[] = {{iff_chunks_fit_form, nullptr}};
constexpr layout_check tiff_checks[] = {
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
constexpr layout_check targa_checks[] = {
    {targa_runs_sound, nullptr},
    {targa_thumbnail_fits, nullptr},
};
constexpr layout_check pcx_checks[] = {
    {pcx_planes_hold_width, nullptr},
    {pcx_lines_fit_width, nullptr},
};
constexpr layout_check jpeg_checks[] = {{jpeg_exif_directories_within, nullptr}};
constexpr layout_check dds_checks[] = {{dds_size_fits_int, nullptr}};
constexpr layout_check ras_checks[] = {{ras_size_fits_int, nullptr}};
// (JPEG XR is read: the metadata entries on which jxrlib asserts are refused
// by the first, and any other abort inside the worker ends the run as a
// stopped one.)
constexpr layout_check jxr_checks[] = {
    {jxr_metadata_entries_sound, nullptr},
    {jxr_metadata_readable, "embedded metadata"},
};

bool mend_pnm_copy(std::vector<uint8_t>& bytes) {
  mend_pnm(bytes);
  return true;
}

bool mend_tiff_patches(patched_source& patched) { return mend_tiff(patched); }

constexpr layout_mend pnm_mend{pnm_needs_mend, mend_pnm_copy, nullptr};
// A TIFF's mend patches its directories only, so it costs those whatever
// the file's size.
constexpr layout_mend tiff_mend{tiff_needs_mend, nullptr, mend_tiff_patches};

// Other coders (JPEG, JPEG 2000, WebP, ...) are held to what a block coder
// can do at worst on a one-pixel-wide image: JPEG's Huffman codes of a
// block of noise, byte-stuffed, paid for 8 pixels, take about 54 bytes each.
constexpr uint64_t any_coder = 64;

// FreeImage names every Netpbm file PBM, a PGM too.
constexpr const char* netpbm = "Netpbm";

// The six Netpbm formats FreeImage tells apart: one reader loads them all,
// and one writer, which picks the kind from the bitmap alone (a PGM for
// grey, under any of their names).
constexpr format_row netpbm_row(FREE_IMAGE_FORMAT format, uint64_t worst_bytes_per_pixel,
                                bool one_bit = false) {
  return {.format = format,
          .readable = true,
          .mend = pnm_mend,
          .checks = pnm_checks,
          .header_only_load = true,
          .display_name = netpbm,
          .writable = true,
          .holds_grey8 = true,
          .name_holds_no_grey8 = one_bit,
          .worst_bytes_per_pixel = worst_bytes_per_pixel};
}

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
    {.format = FIF_JPEG, .readable = true, .checks = jpeg_checks, .header_only_load = true,
     .writable = true, .holds_grey8 = true, .worst_bytes_per_pixel = any_coder},
    {.format = FIF_JNG, .readable = true, .checks = mng_checks, .header_only_load = true,
     .writable = true, .holds_grey8 = true, .worst_bytes_per_pixel = any_coder},
    {.format = FIF_KOALA, .readable = true, .worst_bytes_per_pixel = any_coder},
    {.format = FIF_IFF, .readable = true, .checks = iff_checks, .worst_bytes_per_pixel = any_coder},
    {.format = FIF_MNG, .readable = true, .checks = mng_checks, .worst_bytes_per_pixel = any_coder},
    // (PBM cannot be told apart from PGM by content: the library identifies
    // every PNM file, PGM too, as PBM.)
    netpbm_row(FIF_PBM, any_coder, true),
    netpbm_row(FIF_PBMRAW, any_coder, true),
    {.format = FIF_PCD, .readable = true, .header_only_load = true,
     .worst_bytes_per_pixel = any_coder},
    {.format = FIF_PCX, .readable = true, .checks = pcx_checks, .header_only_load = true,
     .worst_bytes_per_pixel = any_coder},
    // Up to three digits and a separator, with line ends.
    netpbm_row(FIF_PGM, 8),
    // Uncompressed.
    netpbm_row(FIF_PGMRAW, 2),
    // A filter byte per row, and stored deflate blocks at worst.
    {.format = FIF_PNG, .readable = true, .header_only_load = true, .own_reader = read_png,
     .writable = true, .holds_grey8 = true, .worst_bytes_per_pixel = 4},
    netpbm_row(FIF_PPM, any_coder),
    netpbm_row(FIF_PPMRAW, any_coder),
    {.format = FIF_RAS, .readable = true, .checks = ras_checks, .header_only_load = true,
     .worst_bytes_per_pixel = any_coder},
    // Uncompressed.
    {.format = FIF_TARGA, .readable = true, .checks = targa_checks, .header_only_load = true,
     .writable = true, .holds_grey8 = true, .worst_bytes_per_pixel = 2},
    // LZW codes of at most 12 bits, in strips of many rows.
    {.format = FIF_TIFF, .readable = true, .mend = tiff_mend, .checks = tiff_checks,
     .header_only_load = true, .colour_from_header = true,
     .own_reader = read_tiff, .own_reader_splits = true, .writable = true,
     .holds_grey8 = true, .worst_bytes_per_pixel = 4},
    // 1 bit a pixel.
    {.format = FIF_WBMP, .readable = true, .never_greyscale = true, .writable = true,
     .worst_bytes_per_pixel = any_coder},
    // Damaged layer and channel sizes make the decoder copy with negative
    // lengths and past the end of a heap buffer. The writer reports success
    // but writes a file that neither FreeImage nor ImageMagick can read back.
    {.format = FIF_PSD, .readable = true, .unsafe = true, .header_only_load = true,
     .writable = true, .holds_grey8 = true, .writer_broken = true,
     .worst_bytes_per_pixel = any_coder},
    {.format = FIF_CUT, .readable = true, .checks = cut_checks, .header_only_load = true,
     .worst_bytes_per_pixel = any_coder},
    // 1 bit a pixel; its reader never returns from a file cut short, so it
    // is not reached at all.
    {.format = FIF_XBM, .readable = true, .never_greyscale = true,
     .worst_bytes_per_pixel = any_coder},
    // A pixel row shorter than the header's width makes the decoder copy
    // from past the end of the row's buffer. A result takes two characters
    // a pixel, quoted row by row.
    {.format = FIF_XPM, .readable = true, .unsafe = true, .header_only_load = true,
     .writable = true, .holds_grey8 = true, .worst_bytes_per_pixel = 8},
    // The claim is the header's, which its loader allocates unchecked.
    {.format = FIF_DDS, .readable = true, .checks = dds_checks, .claim = dds_claimed_size,
     .worst_bytes_per_pixel = any_coder},
    // A loader whose bitmap just fits may still fail on an unchecked later
    // allocation: GIF's did, and so GIF is sized beforehand. A result:
    // LZW codes of at most 12 bits.
    {.format = FIF_GIF, .readable = true, .checks = gif_checks, .claim = gif_claimed_size,
     .writable = true, .holds_grey8 = true, .worst_bytes_per_pixel = 4},
    // Floating point.
    {.format = FIF_HDR, .readable = true, .never_greyscale = true, .header_only_load = true,
     .writable = true, .worst_bytes_per_pixel = any_coder},
    {.format = FIF_FAXG3, .worst_bytes_per_pixel = any_coder},
    {.format = FIF_SGI, .readable = true, .claim = sgi_claimed_size,
     .worst_bytes_per_pixel = any_coder},
    // Floating point; its header reader allocates and reads without end for
    // an attribute whose size is absurd, so it is not reached at all.
    {.format = FIF_EXR, .readable = true, .never_greyscale = true, .header_only_load = true,
     .writable = true, .worst_bytes_per_pixel = any_coder},
    {.format = FIF_J2K, .readable = true, .writable = true, .holds_grey8 = true,
     .worst_bytes_per_pixel = any_coder},
    {.format = FIF_JP2, .readable = true, .writable = true, .holds_grey8 = true,
     .worst_bytes_per_pixel = any_coder},
    // Floating point.
    {.format = FIF_PFM, .readable = true, .never_greyscale = true, .header_only_load = true,
     .writable = true, .worst_bytes_per_pixel = any_coder},
    // A bitmap whose rows are stored unpacked (fewer than 8 bytes a row) at
    // 1 or 2 bits per pixel is expanded into 8 or 4 times the row's bytes,
    // past the end of the bitmap, even in a well-formed file.
    {.format = FIF_PICT, .readable = true, .unsafe = true, .worst_bytes_per_pixel = any_coder},
    {.format = FIF_RAW, .readable = true, .header_only_load = true, .decoder_runs_openmp = true,
     .worst_bytes_per_pixel = any_coder},
    {.format = FIF_WEBP, .readable = true, .header_only_load = true, .writable = true,
     .worst_bytes_per_pixel = any_coder},
    // The writer fails on every 8-bit greyscale image, after the whole
    // correction.
    {.format = FIF_JXR, .readable = true, .checks = jxr_checks, .header_only_load = true,
     .writable = true, .holds_grey8 = true, .writer_broken = true,
     .worst_bytes_per_pixel = any_coder},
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
