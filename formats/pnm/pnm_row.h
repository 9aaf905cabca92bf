// The rows of the six Netpbm formats FreeImage tells apart in the format
// table: one reader loads them all, and one writer, which picks the kind
// from the bitmap alone (a PGM for grey, 8-bit or 16-bit, under any of
// their names).
#pragma once

#include "formats/pnm/pnm_numbers.h"
#include "formats/shared/format_row.h"

inline constexpr layout_check pnm_checks[] = {{pnm_numbers_fit, nullptr}};

inline bool mend_pnm_copy(std::vector<uint8_t>& bytes) {
  mend_pnm(bytes);
  return true;
}

inline constexpr layout_mend pnm_mend{pnm_needs_mend, mend_pnm_copy, nullptr};

// FreeImage names every Netpbm file PBM, a PGM too.
inline constexpr const char* netpbm = "Netpbm";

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
          .holds_grey16 = true,
          .name_holds_no_grey8 = one_bit,
          .worst_bytes_per_pixel = worst_bytes_per_pixel};
}

// (PBM cannot be told apart from PGM by content: the library identifies
// every PNM file, PGM too, as PBM.)
inline constexpr format_row pbm_row = netpbm_row(FIF_PBM, any_coder, true);
inline constexpr format_row pbmraw_row = netpbm_row(FIF_PBMRAW, any_coder, true);
// Up to three digits and a separator, with line ends.
inline constexpr format_row pgm_row = netpbm_row(FIF_PGM, 8);
// Uncompressed.
inline constexpr format_row pgmraw_row = netpbm_row(FIF_PGMRAW, 2);
inline constexpr format_row ppm_row = netpbm_row(FIF_PPM, any_coder);
inline constexpr format_row ppmraw_row = netpbm_row(FIF_PPMRAW, any_coder);
