// Times each stage of one run on an image, in the program's order and with
// the program's functions: load, reduce (reduced mode), blur, enlarge
// (reduced mode), correction and save, in milliseconds on one line each, so
// that a whole run's time can be told apart. In direct mode the blur writes
// into a bitmap allocated while the input loads, as in the run; the blur
// that allocates its own result is timed beside it. Also times FreeImage's own
// rescales and TIFF save of the same bitmaps, which the fast ones replace.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>

#include "blur/gaussian_blur.h"
#include "cli/console/messages.h"
#include "cli/image_io.h"
#include "cli/output/save_result.h"
#include "correction/correction.h"
#include "flatfield/flat_field_divide.h"
#include "resample/bicubic_rescale.h"
#include "threads/thread_split.h"

namespace {

using clock_type = std::chrono::steady_clock;

double milliseconds_since(clock_type::time_point start) {
  return std::chrono::duration<double, std::milli>(clock_type::now() - start).count();
}

void print_stage(const char* stage, double milliseconds) {
  std::printf("%-22s %9.1f ms\n", stage, milliseconds);
}

// FreeImage_Rescale of `bitmap`, timed and thrown away.
void time_library_rescale(const char* stage, FIBITMAP* bitmap, unsigned width, unsigned height) {
  const auto start = clock_type::now();
  FIBITMAP* scaled =
      FreeImage_Rescale(bitmap, static_cast<int>(width), static_cast<int>(height), FILTER_BICUBIC);
  print_stage(stage, milliseconds_since(start));
  if (scaled != nullptr) FreeImage_Unload(scaled);
}

// Writes `bitmap` as TIFF to `path` through the arithmetic's writer, as the
// run's worker writes its result to the output descriptor.
bool save_tiff(FIBITMAP* bitmap, const char* path, const correction_arithmetic& arithmetic) {
  const int descriptor = open(path, O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (descriptor < 0) return false;
  const bool saved = write_result(bitmap, FIF_TIFF, descriptor, arithmetic).saved;
  return close(descriptor) == 0 && saved;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::printf(
        "Usage : shadefix_stage_timer <image> <radius> <rescale_ratio (0: direct mode, the only "
        "one for 16-bit images)> "
        "[threads (0: all)]\n");
    return 2;
  }
  const double radius = std::atof(argv[2]);
  const int ratio = std::atoi(argv[3]);
  if (argc > 4 && std::atoi(argv[4]) > 0) set_thread_count(std::atoi(argv[4]));
  FreeImage_SetOutputMessage(print_library_message);
  silence_tiff_diagnostics();

  auto start = clock_type::now();
  input_source source = open_input(argv[1], run_kept_cap(run_memory_limit()));
  // 16-bit grey is taken as with --16-bit (in direct mode only).
  const admission admitted = admit_image(source, true);
  if (admitted.refused != refusal::none) return 1;
  const FREE_IMAGE_TYPE claimed_type = admitted.bits_per_pixel == 16 ? FIT_UINT16 : FIT_BITMAP;
  // As the run does in direct mode: the background is allocated on a thread
  // of its own while the input is decoded, and the blur stage is the passes
  // alone.
  std::future<FIBITMAP*> prepared;
  if (ratio <= 0 && admitted.size_claimed)
    prepared = allocate_aside(admitted.width, admitted.height, true, claimed_type);
  FIBITMAP* input = load_admitted(source, admitted);
  close_input(source);
  if (input == nullptr) return 1;
  // Without a claim, or with one the bitmap does not match, it is allocated
  // after the load.
  const FREE_IMAGE_TYPE type = FreeImage_GetImageType(input);
  if (ratio > 0 && type != FIT_BITMAP) return 1;
  if (ratio <= 0 && (!admitted.size_claimed || admitted.width != FreeImage_GetWidth(input) ||
                     admitted.height != FreeImage_GetHeight(input) || claimed_type != type)) {
    FIBITMAP* unused = prepared.valid() ? prepared.get() : nullptr;
    if (unused != nullptr) FreeImage_Unload(unused);
    prepared = allocate_aside(FreeImage_GetWidth(input), FreeImage_GetHeight(input), true, type);
  }
  print_stage("load", milliseconds_since(start));
  const unsigned width = FreeImage_GetWidth(input);
  const unsigned height = FreeImage_GetHeight(input);
  if (FreeImage_IsTransparent(input)) FreeImage_SetTransparent(input, FALSE);

  FIBITMAP* background = nullptr;
  FIBITMAP* blurred = nullptr;
  if (ratio > 0) {
    const auto r = static_cast<unsigned>(ratio);
    // As the run does: the enlarged background is allocated on a thread of
    // its own while the reduced copy is made and blurred.
    std::future<FIBITMAP*> allocated = std::async(std::launch::async, [width, height] {
      return FreeImage_Allocate(static_cast<int>(width), static_cast<int>(height), 8);
    });
    start = clock_type::now();
    FIBITMAP* reduced = rescale_bicubic(input, width / r, height / r);
    print_stage("reduce", milliseconds_since(start));
    start = clock_type::now();
    blurred = gaussian_blur(reduced, radius);
    print_stage("blur", milliseconds_since(start));
    start = clock_type::now();
    background = allocated.get();
    if (background != nullptr && width != width / r) rescale_bicubic_into(blurred, background, thread_count());
    print_stage("enlarge", milliseconds_since(start));
    time_library_rescale("reduce (FreeImage)", input, width / r, height / r);
    time_library_rescale("enlarge (FreeImage)", blurred, width, height);
    FreeImage_Unload(reduced);
    FreeImage_Unload(blurred);
  } else {
    background = prepared.get();
    if (background == nullptr) return 1;
    start = clock_type::now();
    const bool blurred = gaussian_blur_into(input, radius, background);
    print_stage("blur", milliseconds_since(start));
    if (!blurred) return 1;
    start = clock_type::now();
    FIBITMAP* allocated = gaussian_blur(input, radius);
    print_stage("blur (allocating)", milliseconds_since(start));
    if (allocated != nullptr) FreeImage_Unload(allocated);
  }
  if (background == nullptr) return 1;

  start = clock_type::now();
  flat_field_divide_in_place(input, background, 0);
  print_stage("correction", milliseconds_since(start));
  start = clock_type::now();
  const bool saved = save_tiff(background, "filtered.tif", fast_arithmetic);
  print_stage("save", milliseconds_since(start));
  start = clock_type::now();
  save_tiff(background, "filtered-library.tif", reference_arithmetic);
  print_stage("save (FreeImage)", milliseconds_since(start));
  FreeImage_Unload(background);
  FreeImage_Unload(input);
  std::fflush(stdout);
  return saved ? 0 : 1;
}
