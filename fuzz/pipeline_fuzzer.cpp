// Arbitrary bytes through the whole correction, in memory: identified and
// loaded by FreeImage, refused or corrected by the program's own code, and
// saved as TIFF. The first three bytes choose the parameters; the rest is
// the file.
#include <FreeImage.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "blur/gaussian_blur.h"
#include "cli/correction.h"
#include "cli/cut_rows.h"
#include "cli/dds_size.h"
#include "cli/gif_code_size.h"
#include "cli/iff_chunks.h"
#include "cli/image_io.h"
#include "cli/jpeg_exif.h"
#include "cli/mng_chunks.h"
#include "cli/pcx_line_length.h"
#include "cli/pcx_planes.h"
#include "cli/pnm_numbers.h"
#include "cli/targa_runs.h"
#include "cli/targa_thumbnail.h"
#include "cli/tiff_dates.h"
#include "cli/tiff_iptc.h"
#include "cli/tiff_layout.h"
#include "cli/tiff_resolution.h"
#include "cli/tiff_samples.h"

// FreeImage allocates whatever a damaged header claims, often without using
// it. A malloc above this fails as it would on a machine without the memory,
// instead of ending the run as an out-of-memory report; run the target with
// -malloc_limit_mb and -rss_limit_mb above it (scripts/fuzz.sh does).
extern "C" const char* __asan_default_options() {
  return "allocator_may_return_null=1:max_allocation_size_mb=2048:detect_leaks=1";
}

// The instrumented FreeImage is built so that its undefined behaviour can
// be recovered from; here the first report ends the run unless
// UBSAN_OPTIONS says otherwise.
extern "C" const char* __ubsan_default_options() { return "halt_on_error=1:print_stacktrace=1"; }

namespace {

// libFuzzer sees the coverage of our code and of FreeImage's own, but not of
// the libraries its readers call (libpng, libtiff, libjpeg and the rest),
// and would keep a single input per path through what it sees. These
// counters, which it reads as coverage too, tell the formats, the depths of
// the bitmaps that come out and how each correction ends apart, so that the
// corpus keeps an input of every kind.
constexpr int format_slots = 64, depth_slots = 8, ending_slots = 16;
__attribute__((section("__libfuzzer_extra_counters")))
uint8_t kind_counters[format_slots][depth_slots][ending_slots];

int depth_slot(unsigned bits_per_pixel) {
  switch (bits_per_pixel) {
    case 1:
      return 1;
    case 4:
      return 2;
    case 8:
      return 3;
    case 16:
      return 4;
    case 24:
      return 5;
    case 32:
      return 6;
    default:
      return 7;
  }
}

// `ending` is 0 for a loaded bitmap, 1 + the correction's failure otherwise.
void count_kind(FREE_IMAGE_FORMAT format, FIBITMAP* bitmap, int ending) {
  const int f = static_cast<int>(format) & (format_slots - 1);
  const int d = bitmap != nullptr ? depth_slot(FreeImage_GetBPP(bitmap)) : 0;
  ++kind_counters[f][d][ending & (ending_slots - 1)];
}

// Bounds that keep one input to a few milliseconds: the image, and the work
// of its blur (pixels times taps).
constexpr uint64_t largest_pixel_count = uint64_t{1} << 18;
constexpr uint64_t largest_blur_work = uint64_t{1} << 24;

bool small_enough(FIBITMAP* bitmap, double radius) {
  const uint64_t pixels =
      static_cast<uint64_t>(FreeImage_GetWidth(bitmap)) * FreeImage_GetHeight(bitmap);
  const int64_t kernel_length = gaussian_kernel_length(radius);
  return pixels <= largest_pixel_count &&
         (kernel_length < 0 || pixels * static_cast<uint64_t>(kernel_length) <= largest_blur_work);
}

// Reads the header alone where the format allows it.
bool header_small_enough(FREE_IMAGE_FORMAT format, FIMEMORY* memory, double radius) {
  if (!FreeImage_FIFSupportsNoPixels(format)) return true;
  FIBITMAP* header = FreeImage_LoadFromMemory(format, memory, FIF_LOAD_NOPIXELS);
  FreeImage_SeekMemory(memory, 0, SEEK_SET);
  if (header == nullptr) return true;
  const bool small = small_enough(header, radius);
  FreeImage_Unload(header);
  return small;
}

// The program's checks of a file's layout, run over the input in memory.
bool bytes_pass(const uint8_t* data, size_t size, bool (*check)(std::FILE*)) {
  FILE* file = fmemopen(const_cast<uint8_t*>(data), size, "rb");
  if (file == nullptr) return true;
  const bool passes = check(file);
  std::fclose(file);
  return passes;
}

bool layout_is_safe(FREE_IMAGE_FORMAT format, const uint8_t* data, size_t size) {
  if (format == FIF_GIF) return bytes_pass(data, size, gif_code_sizes_valid);
  if (format == FIF_CUT) return bytes_pass(data, size, cut_rows_within_height);
  if (is_pnm_format(format)) return bytes_pass(data, size, pnm_numbers_fit);
  if (format == FIF_MNG || format == FIF_JNG) return bytes_pass(data, size, mng_chunks_complete);
  if (format == FIF_IFF) return bytes_pass(data, size, iff_chunks_fit_form);
  if (format == FIF_TIFF)
    return bytes_pass(data, size, tiff_names_samples_per_pixel) &&
           bytes_pass(data, size, tiff_without_iptc) &&
           bytes_pass(data, size, tiff_resolutions_fit) &&
           bytes_pass(data, size, tiff_dates_fill_their_fields);
  if (format == FIF_TARGA)
    return bytes_pass(data, size, targa_runs_sound) && bytes_pass(data, size, targa_thumbnail_fits);
  if (format == FIF_PCX)
    return bytes_pass(data, size, pcx_planes_hold_width) && bytes_pass(data, size, pcx_lines_fit_width);
  if (format == FIF_JPEG) return bytes_pass(data, size, jpeg_exif_directories_within);
  if (format == FIF_DDS) return bytes_pass(data, size, dds_size_fits_int);
  return true;
}

bool same_pixels(FIBITMAP* a, FIBITMAP* b) {
  const unsigned line = FreeImage_GetLine(a);
  for (unsigned y = 0; y < FreeImage_GetHeight(a); ++y)
    if (std::memcmp(FreeImage_GetScanLine(a, static_cast<int>(y)),
                    FreeImage_GetScanLine(b, static_cast<int>(y)), line) != 0)
      return false;
  return true;
}

// The fast blur and division must give exactly the bytes of the
// straightforward ones, whatever bitmap the loaders produced.
void check_result(FIBITMAP* input, FIBITMAP* result, correction_parameters parameters) {
  if (FreeImage_GetWidth(result) != FreeImage_GetWidth(input) ||
      FreeImage_GetHeight(result) != FreeImage_GetHeight(input) || FreeImage_GetBPP(result) != 8)
    std::abort();
  parameters.reference = true;
  const correction reference = correct_bitmap(input, parameters);
  if (reference.result == nullptr || !same_pixels(result, reference.result)) std::abort();
  FreeImage_Unload(reference.result);
  FIMEMORY* saved = FreeImage_OpenMemory();
  if (!FreeImage_SaveToMemory(FIF_TIFF, result, saved, 0)) std::abort();
  FreeImage_CloseMemory(saved);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  silence_tiff_diagnostics();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  // Negative radii and ratios are as valid on the command line as positive ones.
  const correction_parameters parameters{static_cast<int8_t>(data[0]) / 4.0, data[1] & 1,
                                         static_cast<int8_t>(data[2]), false};
  FIMEMORY* memory =
      FreeImage_OpenMemory(const_cast<BYTE*>(data + 3), static_cast<DWORD>(size - 3));
  FREE_IMAGE_FORMAT format = FreeImage_GetFileTypeFromMemory(memory, 0);
  if (format == FIF_UNKNOWN)
    format = static_cast<FREE_IMAGE_FORMAT>((data[1] >> 1) % FreeImage_GetFIFCount());
  if (format != FIF_UNKNOWN && FreeImage_FIFSupportsReading(format) && !is_unsafe_format(format) &&
      !is_never_greyscale_format(format) &&
      (format != FIF_TIFF || tiff_may_be_greyscale(data + 3, size - 3)) &&
      layout_is_safe(format, data + 3, size - 3) &&
      header_small_enough(format, memory, parameters.radius)) {
    FIBITMAP* input = FreeImage_LoadFromMemory(format, memory, 0);
    count_kind(format, input, 0);
    if (input != nullptr) {
      if (small_enough(input, parameters.radius)) {
        const correction made = correct_bitmap(input, parameters);
        count_kind(format, input, 1 + static_cast<int>(made.failure));
        if ((made.result == nullptr) != (made.failure != correction_failure::none)) std::abort();
        if (made.result != nullptr) {
          check_result(input, made.result, parameters);
          FreeImage_Unload(made.result);
        }
      }
      FreeImage_Unload(input);
    }
  }
  FreeImage_CloseMemory(memory);
  return 0;
}
