#include <sys/stat.h>

#include <cstdio>
#include <new>

#include "cli/admission/claimed_size.h"
#include "cli/admission/checks/cut_rows.h"
#include "cli/admission/checks/dds_size.h"
#include "cli/admission/checks/gif_code_size.h"
#include "cli/admission/checks/iff_chunks.h"
#include "cli/image_io.h"
#include "cli/admission/checks/jpeg_exif.h"
#include "cli/admission/checks/jxr_metadata.h"
#include "cli/messages.h"
#include "cli/admission/checks/mng_chunks.h"
#include "cli/admission/checks/pcx_line_length.h"
#include "cli/admission/checks/pcx_planes.h"
#include "cli/admission/checks/pnm_numbers.h"
#include "cli/admission/checks/ras_size.h"
#include "cli/run_memory.h"
#include "cli/input/source_file.h"
#include "cli/input/freeimage_io.h"
#include "cli/admission/checks/targa_runs.h"
#include "cli/admission/checks/targa_thumbnail.h"
#include "cli/admission/checks/tiff_dates.h"
#include "cli/admission/checks/tiff_iptc.h"
#include "cli/admission/checks/tiff_layout.h"
#include "cli/admission/checks/tiff_mend.h"
#include "cli/admission/checks/tiff_resolution.h"
#include "cli/admission/checks/tiff_samples.h"
#include "cli/admission/checks/tiff_xmp.h"

namespace {

bool has_content(const input_source& source) {
  return source.descriptor >= 0 || source.bytes != nullptr;
}

// A directory or a device is no image, and a named pipe could keep the
// decoder waiting for a writer.
void check_regular_file(const input_source& source, admission& judged) {
  struct stat info {};
  if (source.descriptor >= 0 && fstat(source.descriptor, &info) == 0 && !S_ISREG(info.st_mode))
    judged.refused = refusal::not_a_regular_file;
}

void identify_format(const input_source& source, admission& judged) {
  FREE_IMAGE_FORMAT format = FIF_UNKNOWN;
  if (has_content(source)) {
    source_stream stream = open_stream(source);
    FreeImageIO io = source_stream_io();
    format = FreeImage_GetFileTypeFromHandle(&io, &stream, 0);
  }
  if (format == FIF_UNKNOWN) format = FreeImage_GetFIFFromFilename(source.path);
  judged.format = format;
}

void check_readable(const input_source&, admission& judged) {
  if (judged.format == FIF_UNKNOWN || !FreeImage_FIFSupportsReading(judged.format))
    judged.refused = refusal::unknown_format;
}

// Reported as FreeImage reports a file it cannot open, whatever its name
// says it would be.
void check_opened(const input_source& source, admission& judged) {
  if (!has_content(source)) judged.refused = refusal::cannot_be_opened;
}

void check_color_layout(const input_source& source, admission& judged) {
  if (is_never_greyscale_format(judged.format) ||
      (judged.format == FIF_TIFF && !tiff_may_be_greyscale(source)))
    judged.refused = refusal::unsupported_color_mode;
}

void check_safe_decoder(const input_source&, admission& judged) {
  if (is_unsafe_format(judged.format)) judged.refused = refusal::unsafe_format;
}

bool is_gif(FREE_IMAGE_FORMAT format) { return format == FIF_GIF; }
bool is_cut(FREE_IMAGE_FORMAT format) { return format == FIF_CUT; }
bool is_mng_or_jng(FREE_IMAGE_FORMAT format) { return format == FIF_MNG || format == FIF_JNG; }
bool is_iff(FREE_IMAGE_FORMAT format) { return format == FIF_IFF; }
bool is_tiff(FREE_IMAGE_FORMAT format) { return format == FIF_TIFF; }
bool is_targa(FREE_IMAGE_FORMAT format) { return format == FIF_TARGA; }
bool is_pcx(FREE_IMAGE_FORMAT format) { return format == FIF_PCX; }
bool is_jpeg(FREE_IMAGE_FORMAT format) { return format == FIF_JPEG; }
bool is_dds(FREE_IMAGE_FORMAT format) { return format == FIF_DDS; }
bool is_ras(FREE_IMAGE_FORMAT format) { return format == FIF_RAS; }
bool is_jxr(FREE_IMAGE_FORMAT format) { return format == FIF_JXR; }

// Whether `check` holds for the source, read through a stream of its own;
// `otherwise` when no stream can be made.
bool holds(const input_source& source, bool (*check)(std::FILE*), bool otherwise) {
  std::FILE* file = open_source_file(source);
  if (file == nullptr) return otherwise;
  const bool result = check(file);
  std::fclose(file);
  return result;
}

// A well-formed layout that a reader mishandles, and how it is mended: the
// whole input is copied into memory and `mend` changes only that.
struct layout_mend {
  bool (*applies)(FREE_IMAGE_FORMAT format);
  bool (*needed)(std::FILE* file);
  bool (*mend)(std::vector<uint8_t>& bytes);
};

bool mend_pnm_bytes(std::vector<uint8_t>& bytes) {
  mend_pnm(bytes);
  return true;
}

constexpr layout_mend layout_mends[] = {
    {is_pnm_format, pnm_needs_mend, mend_pnm_bytes},
};

// A TIFF's mend patches its directories only, so it costs those whatever
// the file's size. One that fails leaves the input as it is, for the checks
// below to refuse.
void mend_tiff_layout(const input_source& source, admission& judged) {
  auto patched = std::make_shared<patched_source>(patched_source{source, source_size(source), {}});
  if (mend_tiff(*patched)) judged.patched = std::move(patched);
}

// A mend that fails leaves the input as it is, for the checks below to
// refuse. So does a file too large to hold an 8-bit image the run could
// correct (one byte a pixel, and the run needs four), which is not copied:
// the copy comes before the claimed size can be read safely.
void mend_layouts(const input_source& source, admission& judged) {
  if (is_tiff(judged.format)) {
    if (holds(source, tiff_needs_mend, false)) mend_tiff_layout(source, judged);
    return;
  }
  for (const layout_mend& entry : layout_mends) {
    if (!entry.applies(judged.format) || !holds(source, entry.needed, false)) continue;
    auto bytes = std::make_shared<std::vector<uint8_t>>();
    const uint64_t size = source_size(source);
    if (size > run_memory_limit() / 4 + (uint64_t{1} << 20) || size > bytes->max_size()) return;
    try {
      bytes->resize(static_cast<size_t>(size));
    } catch (const std::bad_alloc&) {
      return;
    }
    bytes->resize(copy_source(source, 0, bytes->data(), bytes->size()));
    if (!entry.mend(*bytes)) return;
    judged.mended = std::move(bytes);
    // Every later read is of the copy: what the source kept is let go now.
    // (A copy whose mend failed is dropped instead, and the source, which
    // kept nothing of it, is read by the checks as before.)
    release_kept_blocks(source);
    return;
  }
}

// A layout check of our own, the formats whose reader it guards and, for a
// layout that is not damaged, the phrase that names it in the refusal.
struct layout_check {
  bool (*applies)(FREE_IMAGE_FORMAT format);
  bool (*check)(std::FILE* file);
  const char* layout;  // nullptr: a file of this layout is damaged
};

// Layouts on which a reader is unsafe, found by fuzzing against an
// instrumented FreeImage and narrowed on real writers' files; each check
// reads the file from its start.
constexpr layout_check layout_checks[] = {
    {is_gif, gif_code_sizes_valid, nullptr},
    {is_cut, cut_rows_within_height, nullptr},
    {is_pnm_format, pnm_numbers_fit, nullptr},
    {is_mng_or_jng, mng_chunks_complete, nullptr},
    {is_mng_or_jng, mng_backgrounds_hold_colours, "a greyscale background colour (bKGD)"},
    {is_iff, iff_chunks_fit_form, nullptr},
    // Left after the mends only where a directory could not be mended (a
    // sub-directory's, say).
    {is_tiff, tiff_names_samples_per_pixel,
     "an 8-bit image that leaves out its samples per pixel"},
    {is_tiff, tiff_iptc_records_read_within, "big-endian or unpadded IPTC metadata"},
    {is_tiff, tiff_resolutions_fit, "a resolution of 2^32 dots a metre or more"},
    {is_tiff, tiff_dates_fill_their_fields, nullptr},
    {is_tiff, tiff_xmp_packets_hold_bytes, "an empty XMP packet"},
    {is_targa, targa_runs_sound, nullptr},
    {is_targa, targa_thumbnail_fits, nullptr},
    {is_pcx, pcx_planes_hold_width, nullptr},
    {is_pcx, pcx_lines_fit_width, nullptr},
    {is_jpeg, jpeg_exif_directories_within, nullptr},
    {is_dds, dds_size_fits_int, nullptr},
    {is_ras, ras_size_fits_int, nullptr},
    {is_jxr, jxr_metadata_entries_sound, nullptr},
    {is_jxr, jxr_metadata_readable, "embedded metadata"},
};

// A check whose stream cannot be made passes the input, for the decoder to
// report.
void check_decoder_layouts(const input_source& source, admission& judged) {
  for (const layout_check& entry : layout_checks) {
    if (!entry.applies(judged.format) || holds(source, entry.check, true)) continue;
    judged.refused = refusal::unsafe_layout;
    judged.layout = entry.layout;
    return;
  }
}

// The header alone, where FreeImage can read it (for GIF, SGI and DDS, where
// it cannot, the claim is read here), so that an image too large for memory
// is refused before its pixels are allocated. A header that cannot be read
// is left for the full load to report, and this pass stays silent so that
// each library message is printed once.
void read_claim(const input_source& source, admission& judged) {
  claimed_size claim{};
  if (read_claimed_size(judged.format, source, claim)) {
    judged.size_claimed = true;
    judged.width = claim.width;
    judged.height = claim.height;
    judged.bits_per_pixel = claim.bits_per_pixel;
    return;
  }
  if (!FreeImage_FIFSupportsNoPixels(judged.format)) return;
  source_stream stream = open_stream(source);
  FreeImageIO io = source_stream_io();
  const bool muted = mute_library_messages(true);
  FIBITMAP* header = FreeImage_LoadFromHandle(judged.format, &io, &stream, FIF_LOAD_NOPIXELS);
  mute_library_messages(muted);
  if (header == nullptr) return;
  judged.size_claimed = true;
  judged.width = FreeImage_GetWidth(header);
  judged.height = FreeImage_GetHeight(header);
  judged.bits_per_pixel = FreeImage_GetBPP(header);
  FreeImage_Unload(header);
}

void check_memory(const input_source&, admission& judged) {
  if (!judged.size_claimed) return;
  judged.needed_bytes =
      fit_threads_to_memory(judged.width, judged.height, judged.bits_per_pixel);
  judged.limit_bytes = run_memory_limit();
  if (judged.needed_bytes > judged.limit_bytes) judged.refused = refusal::too_large;
}

using admission_step = void (*)(const input_source&, admission&);

// In this order: each step may rely on what the ones before it found.
constexpr admission_step policy[] = {
    check_regular_file, identify_format,       check_readable, check_opened,
    check_color_layout, check_safe_decoder,    mend_layouts,
    check_decoder_layouts, read_claim,         check_memory,
};

}  // namespace

// XPM: a pixel row shorter than the header's width makes the decoder copy
// from past the end of the row's buffer. ICO: an icon whose bitmap is larger
// than its directory entry says makes the decoder write past the end of a
// heap buffer. PSD: damaged layer and channel sizes make the decoder copy
// with negative lengths and past the end of a heap buffer. PICT: a bitmap
// whose rows are stored unpacked (fewer than 8 bytes a row) at 1 or 2 bits
// per pixel is expanded into 8 or 4 times the row's bytes, past the end of
// the bitmap, even in a well-formed file. (JPEG XR is read: the metadata
// entries on which jxrlib asserts are refused by jxr_metadata_entries_sound,
// and any other abort inside the worker ends the run as a stopped one.)
bool is_unsafe_format(FREE_IMAGE_FORMAT format) {
  switch (format) {
    case FIF_XPM:
    case FIF_ICO:
    case FIF_PSD:
    case FIF_PICT:
      return true;
    default:
      return false;
  }
}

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

admission admit_image(const input_source& source) {
  admission judged{refusal::none, FIF_UNKNOWN, false, 0, 0, 0, 0, 0, nullptr, nullptr, nullptr};
  for (const admission_step step : policy) {
    step(admitted_view(source, judged), judged);
    if (judged.refused != refusal::none) break;
  }
  return judged;
}

void print_refusal(const input_source& source, const admission& refused) {
  switch (refused.refused) {
    case refusal::none:
      break;
    case refusal::not_a_regular_file:
      print_not_a_regular_file(source.path);
      break;
    case refusal::unknown_format:
      print_unknown_format(source.path);
      break;
    case refusal::cannot_be_opened:
      print_open_failure(refused.format, source.path);
      break;
    case refusal::unsupported_color_mode:
      print_unsupported_color_mode();
      break;
    case refusal::unsafe_format:
      print_unsafe_format(source.path, FreeImage_GetFormatFromFIF(refused.format));
      break;
    case refusal::unsafe_layout:
      // FreeImage names every Netpbm file PBM, a PGM too.
      print_unsafe_layout(source.path,
                          is_pnm_format(refused.format)
                              ? "Netpbm"
                              : FreeImage_GetFormatFromFIF(refused.format),
                          refused.layout);
      break;
    case refusal::too_large:
      print_image_too_large(source.path, refused.width, refused.height, refused.needed_bytes,
                            refused.limit_bytes);
      break;
  }
}

input_source admitted_view(const input_source& source, const admission& judged) {
  if (judged.patched != nullptr) return patched_input(*judged.patched);
  if (judged.mended == nullptr) return source;
  input_source view = memory_input(judged.mended->data(), judged.mended->size());
  view.path = source.path;
  return view;
}

FIBITMAP* load_admitted(const input_source& given, const admission& admitted) {
  const input_source source = admitted_view(given, admitted);
  // Without a header-only pass nothing stops the loader from allocating
  // what the file claims; the cap makes such an allocation fail instead.
  // An 8-bit input is a quarter of its run's memory: half the limit leaves
  // the loader room for its own buffers beside the largest one we accept.
  // (A loader whose bitmap just fits may still fail on an unchecked later
  // allocation: GIF's did, and so GIF is sized beforehand.)
  const bool header_read = FreeImage_FIFSupportsNoPixels(admitted.format);
  // What the loader reads of the input is kept in room taken on the first
  // read, before the cap (see input_source::kept), so the loader's room is
  // what it was.
  const address_space_limit saved =
      header_read ? address_space_limit{false, 0} : cap_address_space(run_memory_limit() / 2);
  source_stream stream = open_stream(source);
  FreeImageIO io = source_stream_io();
  FIBITMAP* bitmap = FreeImage_LoadFromHandle(admitted.format, &io, &stream, 0);
  restore_address_space(saved);
  return bitmap;
}

FIBITMAP* load_image(const input_source& source) {
  const admission admitted = admit_image(source);
  if (admitted.refused != refusal::none) {
    print_refusal(source, admitted);
    return nullptr;
  }
  FIBITMAP* bitmap = load_admitted(source, admitted);
  if (bitmap == nullptr) print_file_not_found(source.path);
  return bitmap;
}
