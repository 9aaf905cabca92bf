#include "cli/admission/admission.h"

#include <sys/stat.h>

#include <cstdio>
#include <new>

#include "cli/console/messages.h"
#include "cli/format_registry/format_table.h"
#include "cli/input/freeimage_io.h"
#include "cli/input/source_file.h"
#include "correction/correction.h"
#include "threads/thread_split.h"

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
    freeimage_reader reader = open_freeimage_reader(source);
    FreeImageIO io = freeimage_reader_io();
    format = FreeImage_GetFileTypeFromHandle(&io, &reader, 0);
  }
  if (format == FIF_UNKNOWN) format = FreeImage_GetFIFFromFilename(source.path);
  judged.format = format;
}

void check_readable(const input_source&, admission& judged) {
  if (!format_row_of(judged.format).readable) judged.refused = refusal::unknown_format;
}

// Reported as FreeImage reports a file it cannot open, whatever its name
// says it would be.
void check_opened(const input_source& source, admission& judged) {
  if (!has_content(source)) judged.refused = refusal::cannot_be_opened;
}

// Whether `check` holds for the source, read through a stream of its own;
// `otherwise` when no stream can be made.
bool holds(const input_source& source, bool (*check)(std::FILE*), bool otherwise) {
  std::FILE* file = open_source_file(source);
  if (file == nullptr) return otherwise;
  const bool result = check(file);
  std::fclose(file);
  return result;
}

// The claim `claim` reads of the source through a stream of its own; false
// when it reads none, or no stream can be made.
bool holds_claim(const input_source& source, bool (*claim)(std::FILE*, claimed_size&),
                 claimed_size& size) {
  std::FILE* file = open_source_file(source);
  if (file == nullptr) return false;
  const bool claimed = claim(file, size);
  std::fclose(file);
  return claimed;
}

// The format's name in a message about the input.
const char* input_format_name(FREE_IMAGE_FORMAT format) {
  const char* name = format_row_of(format).display_name;
  return name != nullptr ? name : FreeImage_GetFormatFromFIF(format);
}

void check_color_layout(const input_source&, admission& judged) {
  if (format_row_of(judged.format).never_greyscale)
    judged.refused = refusal::unsupported_color_mode;
}

void check_safe_decoder(const input_source&, admission& judged) {
  if (format_row_of(judged.format).unsafe) judged.refused = refusal::unsafe_format;
}

// A mend by patches costs what it patches, whatever the file's size. One
// that fails leaves the input as it is, for the checks below to refuse.
void mend_by_patches(const input_source& source, const layout_mend& mend, admission& judged) {
  auto patched = std::make_shared<patched_source>(patched_source{source, source_size(source), {}});
  if (mend.mend_patches(*patched)) judged.patched = std::move(patched);
}

// A mend of a copy of the whole input. One that fails leaves the input as
// it is, for the checks below to refuse. So does a file too large to hold
// an 8-bit image the run could correct (one byte a pixel, and the run needs
// four), which is not copied: the copy comes before the claimed size can be
// read safely.
void mend_by_copy(const input_source& source, const layout_mend& mend, admission& judged) {
  auto bytes = std::make_shared<std::vector<uint8_t>>();
  const uint64_t size = source_size(source);
  if (size > run_memory_limit() / 4 + (uint64_t{1} << 20) || size > bytes->max_size()) return;
  try {
    bytes->resize(static_cast<size_t>(size));
  } catch (const std::bad_alloc&) {
    return;
  }
  bytes->resize(copy_source(source, 0, bytes->data(), bytes->size()));
  if (!mend.mend_copy(*bytes)) return;
  judged.mended = std::move(bytes);
  // Every later read is of the copy: what the source kept is let go now.
  // (A copy whose mend failed is dropped instead, and the source, which
  // kept nothing of it, is read by the checks as before.)
  release_kept_blocks(source);
}

void mend_layouts(const input_source& source, admission& judged) {
  const layout_mend& mend = format_row_of(judged.format).mend;
  if (mend.needed == nullptr || !holds(source, mend.needed, false)) return;
  if (mend.mend_patches != nullptr)
    mend_by_patches(source, mend, judged);
  else
    mend_by_copy(source, mend, judged);
}

// A check whose stream cannot be made passes the input, for the decoder to
// report.
void check_decoder_layouts(const input_source& source, admission& judged) {
  for (const layout_check& entry : format_row_of(judged.format).checks) {
    if (holds(source, entry.passes, true)) continue;
    judged.refused = refusal::unsafe_layout;
    judged.layout = entry.layout;
    return;
  }
}

// The header alone, where FreeImage can read it (where it cannot, the
// format's row may say how we read the claim), so that an image too large
// for memory is refused before its pixels are allocated. A header that cannot be read
// is left for the full load to report, and this pass stays silent so that
// each library message is printed once.
void read_claim(const input_source& source, admission& judged) {
  const format_row& row = format_row_of(judged.format);
  claimed_size claim{};
  if (row.claim != nullptr && holds_claim(source, row.claim, claim)) {
    judged.size_claimed = true;
    judged.width = claim.width;
    judged.height = claim.height;
    judged.bits_per_pixel = claim.bits_per_pixel;
    return;
  }
  if (!row.header_only_load) return;
  FIBITMAP* header = nullptr;
  {
    freeimage_reader reader = open_freeimage_reader(source);
    FreeImageIO io = freeimage_reader_io();
    const library_messages_muted muted;
    header = FreeImage_LoadFromHandle(judged.format, &io, &reader, FIF_LOAD_NOPIXELS);
  }
  if (header == nullptr) return;
  judged.size_claimed = true;
  judged.width = FreeImage_GetWidth(header);
  judged.height = FreeImage_GetHeight(header);
  judged.bits_per_pixel = FreeImage_GetBPP(header);
  judged.image_type = FreeImage_GetImageType(header);
  FreeImage_Unload(header);
}

// Only an 8-bit bitmap can be 8-bit grey (or palettized): FreeImage has no
// other image type of 8 bits a pixel. With --16-bit, FIT_UINT16 (16-bit
// grey, 16 bits a pixel) passes too. Before the memory check, so that an
// image that cannot be corrected is answered so whatever its size.
void check_header_colour(const input_source&, admission& judged) {
  const bool grey16 = judged.sixteen_bit && judged.image_type == FIT_UINT16;
  if (format_row_of(judged.format).colour_from_header && judged.size_claimed &&
      judged.bits_per_pixel != 8 && !grey16)
    judged.refused = refusal::unsupported_color_mode;
}

void check_memory(const input_source&, admission& judged) {
  if (!judged.size_claimed) return;
  const fitted_threads fitted =
      fit_threads_to_memory(judged.width, judged.height, judged.bits_per_pixel, thread_count());
  judged.threads = fitted.threads;
  judged.needed_bytes = fitted.needed_bytes;
  judged.limit_bytes = run_memory_limit();
  if (judged.needed_bytes > judged.limit_bytes) judged.refused = refusal::too_large;
}

using admission_step = void (*)(const input_source&, admission&);

// In this order: each step may rely on what the ones before it found.
constexpr admission_step policy[] = {
    check_regular_file, identify_format, check_readable,        check_opened, check_color_layout,
    check_safe_decoder, mend_layouts,    check_decoder_layouts, read_claim,   check_header_colour,
    check_memory,
};

}  // namespace

admission admit_image(const input_source& source, bool sixteen_bit) {
  admission judged{refusal::none, FIF_UNKNOWN, false, 0, 0, 0, 0, 0, 0, nullptr, nullptr, nullptr};
  judged.sixteen_bit = sixteen_bit;
  for (const admission_step step : policy) {
    step(admitted_view(source, judged), judged);
    if (judged.refused != refusal::none) break;
  }
  return judged;
}

void judge_claimed_header(admission& judged, unsigned width, unsigned height,
                          unsigned bits_per_pixel, FREE_IMAGE_TYPE image_type) {
  judged.refused = refusal::none;
  judged.size_claimed = true;
  judged.width = width;
  judged.height = height;
  judged.bits_per_pixel = bits_per_pixel;
  judged.image_type = image_type;
  const input_source none = memory_input(nullptr, 0);
  for (const admission_step step : {check_header_colour, check_memory}) {
    step(none, judged);
    if (judged.refused != refusal::none) return;
  }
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
      print_unsafe_format(source.path, input_format_name(refused.format));
      break;
    case refusal::unsafe_layout:
      print_unsafe_layout(source.path, input_format_name(refused.format), refused.layout);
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
