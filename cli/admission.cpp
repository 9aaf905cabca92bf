#include <sys/stat.h>

#include "cli/claimed_size.h"
#include "cli/image_io.h"
#include "cli/messages.h"
#include "cli/run_memory.h"
#include "cli/source_stream.h"
#include "cli/tiff_layout.h"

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
  judged.needed_bytes = run_memory_bytes(judged.width, judged.height, judged.bits_per_pixel);
  judged.limit_bytes = run_memory_limit();
  if (judged.needed_bytes > judged.limit_bytes) judged.refused = refusal::too_large;
}

using admission_step = void (*)(const input_source&, admission&);

// In this order: each step may rely on what the ones before it found.
constexpr admission_step policy[] = {
    check_regular_file, identify_format,    check_readable, check_opened,
    check_color_layout, check_safe_decoder, read_claim,     check_memory,
};

}  // namespace

// XPM: a pixel row shorter than the header's width makes the decoder copy
// from past the end of the row's buffer. ICO: an icon whose bitmap is larger
// than its directory entry says makes the decoder write past the end of a
// heap buffer. PSD: damaged layer and channel sizes make the decoder copy
// with negative lengths and past the end of a heap buffer.
bool is_unsafe_format(FREE_IMAGE_FORMAT format) {
  switch (format) {
    case FIF_XPM:
    case FIF_ICO:
    case FIF_PSD:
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
  admission judged{refusal::none, FIF_UNKNOWN, false, 0, 0, 0, 0, 0};
  for (const admission_step step : policy) {
    step(source, judged);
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
    case refusal::too_large:
      print_image_too_large(source.path, refused.width, refused.height, refused.needed_bytes,
                            refused.limit_bytes);
      break;
  }
}

FIBITMAP* load_admitted(const input_source& source, const admission& admitted) {
  // Without a header-only pass nothing stops the loader from allocating
  // what the file claims; the cap makes such an allocation fail instead.
  // An 8-bit input is a quarter of its run's memory: half the limit leaves
  // the loader room for its own buffers beside the largest one we accept.
  // (A loader whose bitmap just fits may still fail on an unchecked later
  // allocation: GIF's did, and so GIF is sized beforehand.)
  const bool header_read = FreeImage_FIFSupportsNoPixels(admitted.format);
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
