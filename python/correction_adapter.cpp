/*
 * Runs a correction step on grey pixels given as a pointer with a row stride and a pixel stride.
 * The two pixel entry points differ only in the step they hand to run, which checks the size, sets
 * the thread count, turns both arrays into views and translates the step's failure into an
 * adapter_outcome. Pixels that are not adjacent take a detour: gather packs them before the step
 * and scatter spreads the result afterwards.
 */
#include "python/correction_adapter.h"

#include <cstdint>
#include <memory>
#include <new>

#include "blur/gaussian_blur.h"
#include "correction/correction.h"
#include "image/grey_view.h"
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
    // An image_too_large that comes from the step ends as failed; only run's own check of the
    // sides reports it by name.
    case correction_failure::image_too_large:
    case correction_failure::unsupported_color_mode:
    case correction_failure::palettized:
    case correction_failure::rescale_failed:
      break;
  }
  return adapter_outcome::failed;
}

// Pixels one byte apart are a view as they stand; others (a column-strided
// array) are first copied into compact scanlines of the adapter's own.
struct compact_pixels {
  // Owns the memory that view points into. Moving the struct keeps the heap address, so view stays
  // valid; in a default-constructed one it is not set yet.
  std::unique_ptr<uint8_t[]> bytes;
  writable_grey_view view;
};

// The bytes start uninitialised, so gather or the step has to fill them. The product is taken in
// size_t because 70000 x 70000 pixels would overflow 32 bits.
compact_pixels compact_like(const pixel_view& image) {
  const auto width = static_cast<uint32_t>(image.width);
  const auto height = static_cast<uint32_t>(image.height);
  compact_pixels made{std::unique_ptr<uint8_t[]>(new uint8_t[static_cast<size_t>(width) * height]),
                      {}};
  made.view = {made.bytes.get(), width, height, static_cast<ptrdiff_t>(width)};
  return made;
}

// Drops pixel_stride, so the view is right only when that is 1; run replaces it otherwise.
grey_view plain_view(const pixel_view& image) {
  return {image.scanline_0, static_cast<uint32_t>(image.width), static_cast<uint32_t>(image.height),
          image.row_stride};
}

// With a pixel_stride of 3, the pixels at offsets 0, 3, 6 and 9 of a row land at 0, 1, 2 and 3.
void gather(const pixel_view& image, const writable_grey_view& to) {
  for (uint32_t y = 0; y < to.height; ++y) {
    const uint8_t* from = image.scanline_0 + static_cast<ptrdiff_t>(y) * image.row_stride;
    uint8_t* row = scanline(to, y);
    for (uint32_t x = 0; x < to.width; ++x)
      row[x] = from[static_cast<ptrdiff_t>(x) * image.pixel_stride];
  }
}

// Writes only the pixel positions and leaves the bytes between them alone. The size comes from the
// source view, so the result needs at least as many rows and pixels.
void scatter(const grey_view& from, const writable_pixel_view& result) {
  for (uint32_t y = 0; y < from.height; ++y) {
    const uint8_t* row = scanline(from, y);
    uint8_t* to = result.scanline_0 + static_cast<ptrdiff_t>(y) * result.row_stride;
    for (uint32_t x = 0; x < from.width; ++x)
      to[static_cast<ptrdiff_t>(x) * result.pixel_stride] = row[x];
  }
}

using correction_step = correction_failure (*)(const grey_view& image,
                                               const writable_grey_view& result,
                                               const correction_parameters& parameters);

adapter_outcome run(const pixel_view& image, const writable_pixel_view& result,
                    const adapter_parameters& parameters, correction_step step) {
  // Must come before the casts to uint32_t below, which would turn a width of 4294967297 into 1.
  if (image.width > longest_side || image.height > longest_side)
    return adapter_outcome::image_too_large;
  const thread_count_scope threads(parameters.threads);
  const correction_parameters asked{parameters.radius, parameters.reduced ? 1 : 0,
                                    parameters.rescale_ratio, false};
  try {
    // Declared outside the branch because input may point into it until the step has returned.
    compact_pixels input_copy;
    grey_view input = plain_view(image);
    if (image.pixel_stride != 1) {
      input_copy = compact_like(image);
      gather(image, input_copy.view);
      input = input_copy.view;
    }
    if (result.pixel_stride == 1) {
      const writable_grey_view output{result.scanline_0, input.width, input.height,
                                      result.row_stride};
      return outcome_of(step(input, output, asked));
    }
    // The compact result is the adapter's own: the input is read whole
    // before a byte of the array is written, whatever it shares with it.
    compact_pixels output = compact_like(image);
    const correction_failure failure = step(input, output.view, asked);
    // After a failure on this path the caller's array keeps its old contents.
    if (failure == correction_failure::none) scatter(output.view, result);
    return outcome_of(failure);
  } catch (const std::bad_alloc&) {
    // Covers the compact copies as well as a bad_alloc that escapes the step; unwinding has
    // already freed the copies.
    return adapter_outcome::out_of_memory;
  }
}

}  // namespace

adapter_outcome correct_pixels(const pixel_view& image, const writable_pixel_view& result,
                               const adapter_parameters& parameters) {
  return run(image, result, parameters, correct_view);
}

adapter_outcome background_pixels(const pixel_view& image, const writable_pixel_view& result,
                                  const adapter_parameters& parameters) {
  return run(image, result, parameters, correction_background_view);
}

const int most_threads = largest_thread_count;

int64_t kernel_length(double radius) { return gaussian_kernel_length(radius); }
