/*
 * Runs the correction, or its background step alone, on pixel arrays described by an address and
 * signed strides. Both entry points hand a pair of step functions to run, which checks the size,
 * sets the thread count and picks the sample type. run_on then gives the step views of the
 * caller's memory where the layout allows, and compact copies where it does not. Failures come
 * back as an adapter_outcome, a failed allocation included.
 */
#include "python/correction_adapter.h"

#include <cstdint>
#include <cstring>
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
    case correction_failure::level_too_large:
      return adapter_outcome::level_too_large;
    // These share the general outcome. Sides beyond the limit never get this far, as run answers
    // for them before calling a step.
    case correction_failure::image_too_large:
    case correction_failure::unsupported_color_mode:
    case correction_failure::palettized:
    case correction_failure::rescale_failed:
      break;
  }
  return adapter_outcome::failed;
}

// The views of each sample size, and the correction's steps for them.
template <typename Sample>
struct views_of;

// Only uint8_t and uint16_t have a definition, so any other sample type fails to compile.
template <>
struct views_of<uint8_t> {
  using view = grey_view;
  using writable = writable_grey_view;
};

template <>
struct views_of<uint16_t> {
  using view = grey16_view;
  using writable = writable_grey16_view;
};

// Sample cannot be deduced through a member type of views_of, which is why calls spell it out, as
// in gather<Sample>.
template <typename Sample>
using view_t = typename views_of<Sample>::view;
template <typename Sample>
using writable_t = typename views_of<Sample>::writable;

// Pixels one sample apart are a view as they stand; others (a
// column-strided array) are first copied into compact scanlines of the
// adapter's own.
template <typename Sample>
struct compact_pixels {
  // The view points into this array. Moving the struct hands over the same allocation, so the view
  // stays valid, but it must not outlive the struct.
  std::unique_ptr<Sample[]> samples;
  writable_t<Sample> view;
};

template <typename Sample>
compact_pixels<Sample> compact_like(const pixel_view& image) {
  // The narrowing loses nothing because run has already limited both sides to INT32_MAX.
  const auto width = static_cast<uint32_t>(image.width);
  const auto height = static_cast<uint32_t>(image.height);
  // The product is taken in size_t, as two sides that each fit 32 bits can overflow them together.
  // The samples start uninitialised, and a failed new throws to the handler in run.
  compact_pixels<Sample> made{
      std::unique_ptr<Sample[]>(new Sample[static_cast<size_t>(width) * height]), {}};
  made.view = {made.samples.get(), width, height,
               static_cast<ptrdiff_t>(static_cast<size_t>(width) * sizeof(Sample))};
  return made;
}

template <typename Sample>
view_t<Sample> plain_view(const pixel_view& image) {
  // The pixel stride is dropped here, so the view may be read only where usable_in_place holds.
  return {reinterpret_cast<const Sample*>(image.scanline_0), static_cast<uint32_t>(image.width),
          static_cast<uint32_t>(image.height), image.row_stride};
}

// Samples are copied whole, at any address: a numpy array may be unaligned
// (a uint16 view of a buffer at an odd offset).
template <typename Sample>
void gather(const pixel_view& image, const writable_t<Sample>& to) {
  for (uint32_t y = 0; y < to.height; ++y) {
    const uint8_t* from = image.scanline_0 + static_cast<ptrdiff_t>(y) * image.row_stride;
    Sample* row = scanline(to, y);
    // The index is made signed before scaling so that a negative pixel stride steps back: x = 3
    // with a stride of -2 reads 6 bytes before the scanline's start.
    for (uint32_t x = 0; x < to.width; ++x)
      std::memcpy(&row[x], from + static_cast<ptrdiff_t>(x) * image.pixel_stride, sizeof(Sample));
  }
}

template <typename Sample>
void scatter(const view_t<Sample>& from, const writable_pixel_view& result) {
  for (uint32_t y = 0; y < from.height; ++y) {
    const Sample* row = scanline(from, y);
    uint8_t* to = result.scanline_0 + static_cast<ptrdiff_t>(y) * result.row_stride;
    for (uint32_t x = 0; x < from.width; ++x)
      std::memcpy(to + static_cast<ptrdiff_t>(x) * result.pixel_stride, &row[x], sizeof(Sample));
  }
}

// Whether the correction can read or write the array's memory as it
// stands: samples side by side, each scanline starting on a whole sample.
template <typename Sample>
bool usable_in_place(const uint8_t* scanline_0, ptrdiff_t row_stride, ptrdiff_t pixel_stride) {
  // For uint16_t, a pixel stride of 4 fails, a row stride of 7 fails and one of -6 passes. For
  // uint8_t only the pixel stride can fail, since every address and row stride divides by 1.
  return pixel_stride == static_cast<ptrdiff_t>(sizeof(Sample)) &&
         reinterpret_cast<uintptr_t>(scanline_0) % sizeof(Sample) == 0 &&
         row_stride % static_cast<ptrdiff_t>(sizeof(Sample)) == 0;
}

template <typename Sample>
using correction_step = correction_failure (*)(const view_t<Sample>& image,
                                               const writable_t<Sample>& result,
                                               const correction_parameters& parameters);

template <typename Sample>
adapter_outcome run_on(const pixel_view& image, const writable_pixel_view& result,
                       const correction_parameters& asked, correction_step<Sample> step) {
  // Declared outside the branch because input may point into it until the step returns.
  compact_pixels<Sample> input_copy;
  view_t<Sample> input = plain_view<Sample>(image);
  if (!usable_in_place<Sample>(image.scanline_0, image.row_stride, image.pixel_stride)) {
    input_copy = compact_like<Sample>(image);
    gather<Sample>(image, input_copy.view);
    input = input_copy.view;
  }
  if (usable_in_place<Sample>(result.scanline_0, result.row_stride, result.pixel_stride)) {
    // The size comes from the input, so the result's memory must have room for as many scanlines
    // and samples as the image has.
    const writable_t<Sample> output{reinterpret_cast<Sample*>(result.scanline_0), input.width,
                                    input.height, result.row_stride};
    return outcome_of(step(input, output, asked));
  }
  // The compact result is the adapter's own: the input is read whole
  // before a sample of the array is written, whatever it shares with it.
  compact_pixels<Sample> output = compact_like<Sample>(image);
  const correction_failure failure = step(input, output.view, asked);
  // After a failure on this path the caller's array is left as it was.
  if (failure == correction_failure::none) scatter<Sample>(output.view, result);
  return outcome_of(failure);
}

adapter_outcome run(const pixel_view& image, const writable_pixel_view& result,
                    const adapter_parameters& parameters, correction_step<uint8_t> step8,
                    correction_step<uint16_t> step16) {
  // This has to come before the sides are narrowed to 32 bits in plain_view and compact_like.
  if (image.width > longest_side || image.height > longest_side)
    return adapter_outcome::image_too_large;
  // Lives until run returns, and so spans the step and the copying around it.
  const thread_count_scope threads(parameters.threads);
  correction_parameters asked{parameters.radius, parameters.reduced ? 1 : 0,
                              parameters.rescale_ratio, false};
  // The sample size alone decides this; the caller has no separate option for it.
  asked.sixteen_bit = image.sample_bytes == 2;
  asked.level = parameters.level;
  try {
    // Any size other than 2 is read as 8-bit samples, so sample_bytes must be 1 or 2.
    if (image.sample_bytes == 2) return run_on<uint16_t>(image, result, asked, step16);
    return run_on<uint8_t>(image, result, asked, step8);
  } catch (const std::bad_alloc&) {
    return adapter_outcome::out_of_memory;
  }
}

}  // namespace

adapter_outcome correct_pixels(const pixel_view& image, const writable_pixel_view& result,
                               const adapter_parameters& parameters) {
  // The same name is given twice: the types of step8 and step16 select the 8-bit and the 16-bit
  // function.
  return run(image, result, parameters, correct_view, correct_view);
}

adapter_outcome background_pixels(const pixel_view& image, const writable_pixel_view& result,
                                  const adapter_parameters& parameters) {
  return run(image, result, parameters, correction_background_view, correction_background_view);
}

const int most_threads = largest_thread_count;

int64_t kernel_length(double radius) { return gaussian_kernel_length(radius); }
