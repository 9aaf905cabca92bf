#include "python/correction_adapter.h"

#include <FreeImage.h>

#include <cstdint>
#include <cstring>

#include "blur/gaussian_blur.h"
#include "correction/correction.h"
#include "threads/thread_split.h"

namespace {

// FreeImage counts a bitmap's sides in int.
constexpr uint64_t longest_side = INT32_MAX;

adapter_outcome outcome_of(correction_failure failure) {
  switch (failure) {
    case correction_failure::none:
      return adapter_outcome::done;
    case correction_failure::invalid_radius:
      return adapter_outcome::invalid_radius;
    case correction_failure::radius_too_large:
      return adapter_outcome::radius_too_large;
    case correction_failure::invalid_rescale_ratio:
      return adapter_outcome::invalid_rescale_ratio;
    case correction_failure::rescale_ratio_too_large:
      return adapter_outcome::rescale_ratio_too_large;
    case correction_failure::out_of_memory:
      return adapter_outcome::out_of_memory;
    case correction_failure::image_too_large:
    case correction_failure::unsupported_color_mode:
    case correction_failure::palettized:
    case correction_failure::rescale_failed:
      break;
  }
  return adapter_outcome::failed;
}

// An 8-bit greyscale bitmap (FreeImage_Allocate gives it the grey palette)
// holding the view's pixels; nullptr when memory runs out.
FIBITMAP* bitmap_of(const pixel_view& image) {
  FIBITMAP* bitmap = FreeImage_Allocate(static_cast<int>(image.width),
                                        static_cast<int>(image.height), 8);
  if (bitmap == nullptr) return nullptr;
  for (uint64_t y = 0; y < image.height; ++y) {
    const uint8_t* from = image.scanline_0 + static_cast<ptrdiff_t>(y) * image.row_stride;
    uint8_t* to = FreeImage_GetScanLine(bitmap, static_cast<int>(y));
    if (image.pixel_stride == 1) {
      std::memcpy(to, from, image.width);
      continue;
    }
    for (uint64_t x = 0; x < image.width; ++x)
      to[x] = from[static_cast<ptrdiff_t>(x) * image.pixel_stride];
  }
  return bitmap;
}

void copy_out(FIBITMAP* bitmap, const writable_pixel_view& result) {
  for (uint64_t y = 0; y < result.height; ++y) {
    const uint8_t* from = FreeImage_GetScanLine(bitmap, static_cast<int>(y));
    uint8_t* to = result.scanline_0 + static_cast<ptrdiff_t>(y) * result.row_stride;
    if (result.pixel_stride == 1) {
      std::memcpy(to, from, result.width);
      continue;
    }
    for (uint64_t x = 0; x < result.width; ++x)
      to[static_cast<ptrdiff_t>(x) * result.pixel_stride] = from[x];
  }
}

using correction_step = correction (*)(FIBITMAP* input, const correction_parameters& parameters,
                                       const correction_arithmetic& arithmetic);

adapter_outcome run(const pixel_view& image, const writable_pixel_view& result,
                    const adapter_parameters& parameters, correction_step step) {
  if (image.width > longest_side || image.height > longest_side)
    return adapter_outcome::image_too_large;
  const thread_count_scope threads(parameters.threads);
  FIBITMAP* input = bitmap_of(image);
  if (input == nullptr) return adapter_outcome::out_of_memory;
  const correction_parameters asked{parameters.radius, parameters.reduced ? 1 : 0,
                                    parameters.rescale_ratio, false};
  const correction made = step(input, asked, fast_arithmetic);
  FreeImage_Unload(input);
  if (made.result == nullptr) return outcome_of(made.failure);
  copy_out(made.result, result);
  FreeImage_Unload(made.result);
  return adapter_outcome::done;
}

}  // namespace

adapter_outcome correct_pixels(const pixel_view& image, const writable_pixel_view& result,
                               const adapter_parameters& parameters) {
  return run(image, result, parameters,
             [](FIBITMAP* input, const correction_parameters& asked,
                const correction_arithmetic& arithmetic) {
               return correct_bitmap(input, asked, arithmetic);
             });
}

adapter_outcome background_pixels(const pixel_view& image, const writable_pixel_view& result,
                                  const adapter_parameters& parameters) {
  return run(image, result, parameters, correction_background);
}

const int most_threads = largest_thread_count;

int64_t kernel_length(double radius) { return gaussian_kernel_length(radius); }
