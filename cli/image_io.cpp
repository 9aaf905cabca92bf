#include "cli/image_io.h"

#include <sys/stat.h>

#include <cstdio>
#include <string>

#include "cli/claimed_size.h"
#include "cli/cut_rows.h"
#include "cli/dds_size.h"
#include "cli/gif_code_size.h"
#include "cli/iff_chunks.h"
#include "cli/jpeg_exif.h"
#include "cli/messages.h"
#include "cli/mng_chunks.h"
#include "cli/pcx_line_length.h"
#include "cli/pcx_planes.h"
#include "cli/pnm_numbers.h"
#include "cli/run_memory.h"
#include "cli/targa_runs.h"
#include "cli/targa_thumbnail.h"
#include "cli/tiff_dates.h"
#include "cli/tiff_iptc.h"
#include "cli/tiff_layout.h"
#include "cli/tiff_resolution.h"
#include "cli/tiff_samples.h"

namespace {

void ignore_library_message(FREE_IMAGE_FORMAT, const char*) {}

// Reads only the header, where FreeImage allows it (and for GIF, SGI and DDS,
// where it does not, reads the claimed size itself), and refuses an image
// whose correction would not fit in memory before its pixels are allocated.
// A header that cannot be read is left for the full load to report, and the
// header pass stays silent so that each library message is printed once.
bool fits_memory_by_header(FREE_IMAGE_FORMAT format, const char* path, int flags) {
  unsigned width = 0;
  unsigned height = 0;
  uint64_t needed = 0;
  claimed_size claim{};
  if (read_claimed_size(format, path, claim)) {
    width = claim.width;
    height = claim.height;
    needed = run_memory_bytes(width, height, claim.bits_per_pixel);
  } else {
    if (!FreeImage_FIFSupportsNoPixels(format)) return true;
    FreeImage_SetOutputMessage(ignore_library_message);
    FIBITMAP* header = FreeImage_Load(format, path, flags | FIF_LOAD_NOPIXELS);
    FreeImage_SetOutputMessage(print_library_message);
    if (header == nullptr) return true;
    width = FreeImage_GetWidth(header);
    height = FreeImage_GetHeight(header);
    needed = run_memory_bytes(width, height, FreeImage_GetBPP(header));
    FreeImage_Unload(header);
  }
  const uint64_t limit = run_memory_limit();
  if (needed <= limit) return true;
  print_image_too_large(path, width, height, needed, limit);
  return false;
}

// Opening a named pipe waits for a writer, possibly for ever, and a
// directory or a device is no image; only an existing path is judged here,
// so a missing file still ends with the not-found line.
bool is_other_than_regular_file(const char* path) {
  struct stat info {};
  return stat(path, &info) == 0 && !S_ISREG(info.st_mode);
}

bool can_be_opened(const char* path) {
  FILE* file = std::fopen(path, "rb");
  if (file == nullptr) return false;
  std::fclose(file);
  return true;
}

// Runs `check` over the file from its start; a file that cannot be opened
// passes, for the loader to report.
bool file_passes(const char* path, bool (*check)(std::FILE*)) {
  FILE* file = std::fopen(path, "rb");
  if (file == nullptr) return true;
  const bool passes = check(file);
  std::fclose(file);
  return passes;
}

}  // namespace

bool is_pnm_format(FREE_IMAGE_FORMAT format) {
  switch (format) {
    case FIF_PBM:
    case FIF_PBMRAW:
    case FIF_PGM:
    case FIF_PGMRAW:
    case FIF_PPM:
    case FIF_PPMRAW:
      return true;
    default:
      return false;
  }
}

// XPM: a pixel row shorter than the header's width makes the decoder copy
// from past the end of the row's buffer. ICO: an icon whose bitmap is larger
// than its directory entry says makes the decoder write past the end of a
// heap buffer. PSD: damaged layer and channel sizes make the decoder copy
// with negative lengths and past the end of a heap buffer. PICT: a bitmap
// whose rows are stored unpacked (fewer than 8 bytes a row) at 1 or 2 bits
// per pixel is expanded into 8 or 4 times the row's bytes, past the end of
// the bitmap, even in a well-formed file. JPEG XR: jxrlib asserts, and so
// aborts the program, on a metadata entry of a type it does not know.
bool is_unsafe_format(FREE_IMAGE_FORMAT format) {
  switch (format) {
    case FIF_JXR:
    case FIF_XPM:
    case FIF_ICO:
    case FIF_PSD:
    case FIF_PICT:
      return true;
    default:
      return false;
  }
}

// OpenEXR, Radiance HDR and PFM load as floating point, XBM and WBMP as 1
// bit per pixel: none can ever be corrected. (PBM cannot be told apart: the
// library identifies every PNM file, PGM too, as PBM.) Their readers are not
// decoded at all, since some are not safe on damaged files: OpenEXR's
// header reader allocates and reads without end for an attribute whose size
// is absurd, and XBM's never returns from a file cut short.
bool is_never_greyscale_format(FREE_IMAGE_FORMAT format) {
  switch (format) {
    case FIF_EXR:
    case FIF_HDR:
    case FIF_PFM:
    case FIF_XBM:
    case FIF_WBMP:
      return true;
    default:
      return false;
  }
}

FIBITMAP* load_image(const char* path, int flags) {
  if (is_other_than_regular_file(path)) {
    print_not_a_regular_file(path);
    return nullptr;
  }
  FREE_IMAGE_FORMAT format = FreeImage_GetFileType(path, 0);
  if (format == FIF_UNKNOWN) format = FreeImage_GetFIFFromFilename(path);
  if (format == FIF_UNKNOWN || !FreeImage_FIFSupportsReading(format)) {
    print_unknown_format(path);
    return nullptr;
  }
  // A file that cannot be opened is reported as FreeImage reports it, block
  // and all, whatever its name says it would be. FreeImage is not asked: it
  // formats that message into a fixed buffer, and a long path overflows it.
  if (!can_be_opened(path)) {
    const std::string message = std::string("FreeImage_Load: failed to open file ") + path;
    print_library_message(format, message.c_str());
    print_file_not_found(path);
    return nullptr;
  }
  if (is_never_greyscale_format(format) || (format == FIF_TIFF && !tiff_may_be_greyscale(path))) {
    print_unsupported_color_mode();
    return nullptr;
  }
  if (is_unsafe_format(format)) {
    print_unsafe_format(path, FreeImage_GetFormatFromFIF(format));
    return nullptr;
  }
  // Layouts on which a reader is unsafe, checked by our own code.
  if ((format == FIF_GIF && !file_passes(path, gif_code_sizes_valid)) ||
      (format == FIF_CUT && !file_passes(path, cut_rows_within_height)) ||
      (is_pnm_format(format) && !file_passes(path, pnm_numbers_fit)) ||
      ((format == FIF_MNG || format == FIF_JNG) && !file_passes(path, mng_chunks_complete)) ||
      (format == FIF_IFF && !file_passes(path, iff_chunks_fit_form)) ||
      (format == FIF_TIFF && !file_passes(path, tiff_names_samples_per_pixel)) ||
      (format == FIF_TIFF && !file_passes(path, tiff_without_iptc)) ||
      (format == FIF_TIFF && !file_passes(path, tiff_resolutions_fit)) ||
      (format == FIF_TIFF && !file_passes(path, tiff_dates_fill_their_fields)) ||
      (format == FIF_TARGA && !file_passes(path, targa_runs_sound)) ||
      (format == FIF_TARGA && !file_passes(path, targa_thumbnail_fits)) ||
      (format == FIF_PCX && !file_passes(path, pcx_planes_hold_width)) ||
      (format == FIF_PCX && !file_passes(path, pcx_lines_fit_width)) ||
      (format == FIF_JPEG && !file_passes(path, jpeg_exif_directories_within)) ||
      (format == FIF_DDS && !file_passes(path, dds_size_fits_int))) {
    // FreeImage names every Netpbm file PBM, a PGM too.
    print_unsafe_layout(path,
                        is_pnm_format(format) ? "Netpbm" : FreeImage_GetFormatFromFIF(format));
    return nullptr;
  }
  if (!fits_memory_by_header(format, path, flags)) return nullptr;
  // Without a header-only pass nothing stops the loader from allocating
  // what the file claims; the cap makes such an allocation fail instead.
  // An 8-bit input is a quarter of its run's memory: half the limit leaves
  // the loader room for its own buffers beside the largest one we accept.
  // (A loader whose bitmap just fits may still fail on an unchecked later
  // allocation: GIF's did, and so GIF is sized beforehand.)
  const bool header_read = FreeImage_FIFSupportsNoPixels(format);
  const address_space_limit saved =
      header_read ? address_space_limit{false, 0} : cap_address_space(run_memory_limit() / 2);
  FIBITMAP* bitmap = FreeImage_Load(format, path, flags);
  restore_address_space(saved);
  if (bitmap == nullptr) print_file_not_found(path);
  return bitmap;
}

void print_library_message(FREE_IMAGE_FORMAT fif, const char* message) {
  const char* name = FreeImage_GetFormatFromFIF(fif);
  std::fputs("\n*** ", stdout);
  std::fputs(name != nullptr ? name : "(null)", stdout);
  std::fputs(" Format\n", stdout);
  std::fputs(message != nullptr ? message : "(null)", stdout);
  std::fputs(" ***\n", stdout);
}
