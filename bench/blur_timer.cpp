// Times gaussian_blur alone, and the correction of the image by that blur,
// on a loaded image: best of several runs, in milliseconds, so that the blur
// can be set beside another library's blur of the same file. With
// "16-bit", the image's bytes are first widened to 16-bit samples (each
// byte v to v * 257, the same picture over the whole range) and the blur
// alone is timed, as a bitmap and into one.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench/bench_load.h"
#include "blur/fast_blur.h"
#include "blur/gaussian_blur.h"
#include "blur/simd/kernel_set.h"
#include "cli/console/messages.h"
#include "cli/image_io.h"
#include "correction/correction.h"
#include "flatfield/flat_field_divide.h"
#include "threads/thread_split.h"

namespace {

template <typename Work>
double best_milliseconds(int repeats, Work work) {
  double best = 1e300;
  for (int i = 0; i < repeats; ++i) {
    const auto start = std::chrono::steady_clock::now();
    work();
    const auto stop = std::chrono::steady_clock::now();
    best = std::min(best, std::chrono::duration<double, std::milli>(stop - start).count());
  }
  return best;
}

// A FIT_UINT16 copy of an 8-bit greyscale bitmap, each byte v as v * 257.
FIBITMAP* widened_to_16_bits(FIBITMAP* image) {
  if (FreeImage_GetImageType(image) != FIT_BITMAP || FreeImage_GetBPP(image) != 8) return nullptr;
  const unsigned width = FreeImage_GetWidth(image);
  const unsigned height = FreeImage_GetHeight(image);
  FIBITMAP* widened = FreeImage_AllocateT(FIT_UINT16, static_cast<int>(width),
                                          static_cast<int>(height), 16);
  if (widened == nullptr) return nullptr;
  for (unsigned y = 0; y < height; ++y) {
    const BYTE* from = FreeImage_GetScanLine(image, static_cast<int>(y));
    auto* to = reinterpret_cast<uint16_t*>(FreeImage_GetScanLine(widened, static_cast<int>(y)));
    for (unsigned x = 0; x < width; ++x) to[x] = static_cast<uint16_t>(from[x] * 257);
  }
  return widened;
}

// The 16-bit blur's times: as a new bitmap (already taken) and into one
// allocated beforehand.
int print_16_bit_times(FIBITMAP* image, FIBITMAP* blurred, double blur_ms, double radius,
                       int repeats, line_kernels::kernel_set set) {
  double into_ms = 1e300;
  for (int i = 0; i < repeats; ++i) {
    FIBITMAP* prepared = FreeImage_Clone(blurred);
    const auto start = std::chrono::steady_clock::now();
    const bool into = fast_blur_into(image, radius, prepared, set);
    const auto stop = std::chrono::steady_clock::now();
    FreeImage_Unload(prepared);
    if (!into) return 1;
    into_ms = std::min(into_ms, std::chrono::duration<double, std::milli>(stop - start).count());
  }
  std::printf("blur_ms %.3f threads %d kernels %s into_ms %.3f samples 16\n", blur_ms,
              thread_count(), line_kernels::kernel_set_name(set), into_ms);
  FreeImage_Unload(blurred);
  FreeImage_Unload(image);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) {
    std::printf(
        "Usage : shadefix_blur_timer <image> <radius> <threads (0: all)> <repeats> "
        "[reference | avx2 | sse2 | plain] [16-bit]\n");
    return 2;
  }
  const double radius = std::atof(argv[2]);
  const int threads = std::atoi(argv[3]);
  const int repeats = std::max(1, std::atoi(argv[4]));
  std::string path;
  bool sixteen_bit = false;
  for (int i = 5; i < argc; ++i) {
    if (std::string(argv[i]) == "16-bit")
      sixteen_bit = true;
    else
      path = argv[i];
  }
  const bool reference = path == "reference";
  // AVX2, the SSE2 baseline or the plain versions of the line arithmetic
  // instead of the widest the CPU has.
  const line_kernels::kernel_set set =
      line_kernels::usable_kernel_set(path == "avx2"    ? line_kernels::kernel_set::avx2
                                      : path == "sse2"  ? line_kernels::kernel_set::sse2
                                      : path == "plain" ? line_kernels::kernel_set::plain
                                                        : line_kernels::widest_kernel_set());
  if (threads > 0) set_thread_count(threads);

  FreeImage_SetOutputMessage(print_library_message);
  input_source input = open_input(argv[1], run_kept_cap(run_memory_limit()));
  FIBITMAP* image = load_image(input);
  close_input(input);
  if (image == nullptr) return 1;
  if (sixteen_bit) {
    FIBITMAP* widened = widened_to_16_bits(image);
    FreeImage_Unload(image);
    if (widened == nullptr) return 1;
    image = widened;
  }
  FIBITMAP* blurred = nullptr;
  const double blur_ms = best_milliseconds(repeats, [&] {
    if (blurred != nullptr) FreeImage_Unload(blurred);
    blurred = reference ? gaussian_blur_reference(image, radius) : fast_blur(image, radius, set);
  });
  if (sixteen_bit) return print_16_bit_times(image, blurred, blur_ms, radius, repeats, set);
  const double correction_ms = best_milliseconds(repeats, [&] {
    FIBITMAP* corrected = reference ? flat_field_divide_reference(image, blurred, 0)
                                    : flat_field_divide(image, blurred, 0);
    FreeImage_Unload(corrected);
  });
  // Direct mode writes the correction over the blurred bitmap; each run gets
  // a fresh copy, made outside the timing.
  double in_place_ms = 1e300;
  for (int i = 0; i < repeats && !reference; ++i) {
    FIBITMAP* copy = FreeImage_Clone(blurred);
    const auto start = std::chrono::steady_clock::now();
    flat_field_divide_in_place(image, copy, 0);
    const auto stop = std::chrono::steady_clock::now();
    in_place_ms = std::min(in_place_ms, std::chrono::duration<double, std::milli>(stop - start).count());
    FreeImage_Unload(copy);
  }
  if (reference) in_place_ms = correction_ms;
  // As a run in direct mode blurs: into a bitmap allocated (and so
  // zero-filled) beforehand, on another thread while the input is decoded.
  double into_ms = blur_ms;
  for (int i = 0; i < repeats && !reference; ++i) {
    FIBITMAP* prepared = FreeImage_Clone(blurred);
    const auto start = std::chrono::steady_clock::now();
    const bool into = fast_blur_into(image, radius, prepared, set);
    const auto stop = std::chrono::steady_clock::now();
    FreeImage_Unload(prepared);
    if (!into) return 1;
    into_ms = std::min(i == 0 ? 1e300 : into_ms,
                       std::chrono::duration<double, std::milli>(stop - start).count());
  }
  std::printf(
      "blur_ms %.3f correction_ms %.3f in_place_correction_ms %.3f threads %d vector %d "
      "kernels %s into_ms %.3f\n",
      blur_ms, correction_ms, in_place_ms, thread_count(),
      set == line_kernels::kernel_set::avx2 || set == line_kernels::kernel_set::avx512 ? 1 : 0,
      line_kernels::kernel_set_name(set), into_ms);
  FreeImage_Unload(blurred);
  FreeImage_Unload(image);
  return 0;
}
