// Arbitrary bytes through the whole correction, in memory: admitted by the
// program's own policy, loaded by our own reader where the format has one
// (which must give FreeImage's very bitmap, or leave the file to it) and by
// FreeImage, refused or corrected by the
// program's own code, and saved as TIFF by the library and by the parallel
// writer, which must agree. The first four bytes choose the parameters and
// the fifth whether a TIFF's every page is read, as --all-pages reads them
// (the first must be the single-page load's bitmap); the rest is the file.
#include <FreeImage.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <future>
#include <string>
#include <vector>

#include "blur/gaussian_blur.h"
#include "cli/image_io.h"
#include "correction/correction.h"
#include "formats/tiff/tiff_writer.h"
#include "testing/memory_output.h"
#include "testing/same_bitmap.h"
#include "testing/same_pixels.h"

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
constexpr int format_slots = 64, depth_slots = 16, ending_slots = 16;
__attribute__((section("__libfuzzer_extra_counters")))
uint8_t kind_counters[format_slots][depth_slots][ending_slots];

int depth_slot(FIBITMAP* bitmap) {
  // 16-bit grey apart from 16-bit colour: only the one is corrected.
  if (FreeImage_GetImageType(bitmap) == FIT_UINT16) return 8;
  switch (FreeImage_GetBPP(bitmap)) {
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
  const int d = bitmap != nullptr ? depth_slot(bitmap) : 0;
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

// From what the header claims, where the admission could read it.
bool claim_small_enough(const admission& admitted, double radius) {
  if (!admitted.size_claimed) return true;
  const uint64_t pixels = static_cast<uint64_t>(admitted.width) * admitted.height;
  const int64_t kernel_length = gaussian_kernel_length(radius);
  return pixels <= largest_pixel_count &&
         (kernel_length < 0 || pixels * static_cast<uint64_t>(kernel_length) <= largest_blur_work);
}

// FreeImage identifies some formats (Targa, CUT and others) by name alone.
// The input is named as one of the formats, chosen by `choice`, for the
// admission to fall back on when the content says nothing, as it does for
// a file on the command line.
std::string name_for(uint8_t choice) {
  const auto format = static_cast<FREE_IMAGE_FORMAT>(choice % FreeImage_GetFIFCount());
  const char* extensions = FreeImage_GetFIFExtensionList(format);
  std::string name = "input.";
  if (extensions != nullptr) name.append(extensions, std::strcspn(extensions, ","));
  return name;
}

// The fourth byte: its top bit asks for 16-bit images to be corrected, the
// rest chooses the level: 0 the background mode, 1 to 64 the levels 3 to
// 255 (what an 8-bit image takes), 65 to 127 the levels 2047 to 65535.
correction_parameters parameters_of(const uint8_t* data) {
  // Negative radii and ratios are as valid on the command line as positive ones.
  correction_parameters parameters{static_cast<int8_t>(data[0]) / 4.0, data[1] & 1,
                                   static_cast<int8_t>(data[2])};
  parameters.sixteen_bit = (data[3] & 0x80) != 0;
  const unsigned code = data[3] & 0x7f;
  parameters.level = code == 0 ? 0 : code <= 64 ? code * 4 - 1 : (code - 63) * 1024 - 1;
  return parameters;
}

bool is_uint16(FIBITMAP* bitmap) { return FreeImage_GetImageType(bitmap) == FIT_UINT16; }

// The fast blur and division must give exactly the bytes of the
// straightforward ones, whatever bitmap the loaders produced, 8-bit or
// 16-bit; the result keeps the input's type and resolution.
void check_result(FIBITMAP* input, FIBITMAP* result, const correction_parameters& parameters) {
  if (FreeImage_GetWidth(result) != FreeImage_GetWidth(input) ||
      FreeImage_GetHeight(result) != FreeImage_GetHeight(input) ||
      FreeImage_GetImageType(result) != FreeImage_GetImageType(input) ||
      FreeImage_GetBPP(result) != (is_uint16(input) ? 16u : 8u) ||
      FreeImage_GetDotsPerMeterX(result) != FreeImage_GetDotsPerMeterX(input) ||
      FreeImage_GetDotsPerMeterY(result) != FreeImage_GetDotsPerMeterY(input))
    std::abort();
  const correction reference = correct_bitmap(input, parameters, reference_arithmetic);
  if (reference.result == nullptr ||
      FreeImage_GetImageType(reference.result) != FreeImage_GetImageType(result) ||
      !same_pixels(result, reference.result))
    std::abort();
  FreeImage_Unload(reference.result);
  // The parallel TIFF writer covers every corrected bitmap, 8- and 16-bit,
  // and writes the library's exact bytes on any thread count.
  const std::vector<uint8_t> expected = freeimage_tiff_bytes(result);
  if (expected.empty() || !tiff_writer_covers(result)) std::abort();
  bool saved = false;
  const int threads = 1 + static_cast<int>(FreeImage_GetWidth(result) % 8);
  if (fast_tiff_bytes(result, threads, saved) != expected || !saved) std::abort();
}

// The background the worker prepares from the header's claim: a bitmap of
// the claimed size (and of a 16-bit claim's type, which the correction can
// blur into), which the correction must use only where the loaded bitmap
// matches it.
std::future<FIBITMAP*> prepared_background(const admission& admitted) {
  std::promise<FIBITMAP*> promise;
  const bool sixteen = admitted.bits_per_pixel == 16;
  promise.set_value(admitted.size_claimed && admitted.width > 0 && admitted.height > 0
                        ? FreeImage_AllocateT(sixteen ? FIT_UINT16 : FIT_BITMAP,
                                              static_cast<int>(admitted.width),
                                              static_cast<int>(admitted.height), sixteen ? 16 : 8)
                        : nullptr);
  return promise.get_future();
}

// Corrects `input` where it is small enough, and checks what came out.
void correct_and_check(FREE_IMAGE_FORMAT format, FIBITMAP* input,
                       const correction_parameters& parameters,
                       std::future<FIBITMAP*> prepared = {}) {
  if (!small_enough(input, parameters.radius)) return;
  const correction made = correct_bitmap(input, parameters, fast_arithmetic, std::move(prepared));
  count_kind(format, input, 1 + static_cast<int>(made.failure));
  if ((made.result == nullptr) != (made.failure != correction_failure::none)) std::abort();
  // Without the option a 16-bit image is refused first, as any colour mode.
  if (is_uint16(input) && !parameters.sixteen_bit &&
      made.failure != correction_failure::unsupported_color_mode)
    std::abort();
  if (made.result != nullptr) {
    check_result(input, made.result, parameters);
    FreeImage_Unload(made.result);
  }
}

// Every page of a TIFF as --all-pages reads them, each judged by its header
// first, until one is refused or damaged. `first` is the single-page load.
void correct_pages(const input_source& source, const admission& admitted,
                   const correction_parameters& parameters, FIBITMAP* first) {
  stack_reader stack{};
  int damaged_page = 0;
  open_stack(stack, source, admitted, damaged_page);
  for (int index = 0; index < stack.pages; ++index) {
    bool damaged = false;
    const admission page = judge_page(stack, admitted, index, damaged);
    if (damaged || page.refused != refusal::none || !claim_small_enough(page, parameters.radius))
      break;
    FIBITMAP* bitmap = load_page(stack, index);
    if (bitmap == nullptr) break;
    if (index == 0 && first != nullptr && bitmap_difference(bitmap, first) != nullptr)
      std::abort();
    correct_and_check(FIF_TIFF, bitmap, parameters);
    unlock_page(stack, bitmap);
  }
  close_stack(stack);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  silence_tiff_diagnostics();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 5) return 0;
  const correction_parameters parameters = parameters_of(data);
  const bool all_pages = (data[4] & 1) != 0;
  const std::string name = name_for(data[1] >> 1);
  input_source source = memory_input(data + 5, size - 5);
  source.path = name.c_str();
  const admission admitted = admit_image(source, parameters.sixteen_bit);
  if (admitted.refused != refusal::none || !claim_small_enough(admitted, parameters.radius))
    return 0;
  FIBITMAP* input = load_admitted(source, admitted, readers::freeimage_only);
  count_kind(admitted.format, input, 0);
  if (format_row_of(admitted.format).own_reader != nullptr) {
    // Ours may decline anything, but what it gives is FreeImage's bitmap.
    FIBITMAP* ours = load_admitted(source, admitted, readers::ours_first);
    if ((ours == nullptr) != (input == nullptr) || bitmap_difference(ours, input) != nullptr)
      std::abort();
    if (ours != nullptr) FreeImage_Unload(ours);
  }
  if (all_pages && admitted.format == FIF_TIFF)
    correct_pages(source, admitted, parameters, input);
  else if (input != nullptr)
    correct_and_check(admitted.format, input, parameters, prepared_background(admitted));
  if (input != nullptr) FreeImage_Unload(input);
  return 0;
}
