// The correction of pixels in memory: the blur and the division on the
// caller's views, memory of the run's own only where the result overlaps
// the image or the rescale needs a bitmap.
#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "blur/gaussian_blur.h"
#include "correction/background.h"
#include "correction/correction.h"
#include "flatfield/flat_field_divide.h"
#include "image/bitmap_view.h"
#include "resample/bicubic_rescale.h"
#include "threads/thread_split.h"

namespace {

correction_failure check_view(const grey_view& image, const correction_parameters& parameters) {
  if (parameters.level > 255) return correction_failure::level_too_large;
  const correction_failure radius = check_radius(parameters.radius);
  if (radius != correction_failure::none || parameters.rescale_mode == 0) return radius;
  return check_rescale_ratio(parameters.rescale_ratio, image.width, image.height);
}

// The bytes a view's pixels span, from its lowest address to one past its
// highest.
struct byte_range {
  const uint8_t* begin;
  const uint8_t* end;
};

byte_range range_of(const grey_view& view) {
  const uint8_t* first = view.scanline0;
  const uint8_t* last = scanline(view, view.height - 1);
  return {std::min(first, last), std::max(first, last) + view.width};
}

bool apart(const grey_view& a, const grey_view& b) {
  const byte_range x = range_of(a);
  const byte_range y = range_of(b);
  return x.end <= y.begin || y.end <= x.begin;
}

bool same_pixels(const grey_view& a, const grey_view& b) {
  return a.scanline0 == b.scanline0 && (a.height == 1 || a.stride == b.stride);
}

// Whether no two scanlines of the view share a byte: the blur writes its
// result's scanlines one by one.
bool rows_apart(const grey_view& view) {
  const ptrdiff_t step = view.stride < 0 ? -view.stride : view.stride;
  return view.height == 1 || step >= static_cast<ptrdiff_t>(view.width);
}

// Pixels of the run's own, scanline 0 first, without padding; nothing on
// the pages until they are written.
struct own_pixels {
  std::unique_ptr<uint8_t[]> bytes;
  writable_grey_view view;
};

own_pixels allocate_pixels(const grey_view& like) {
  own_pixels made{
      std::unique_ptr<uint8_t[]>(new uint8_t[static_cast<size_t>(like.width) * like.height]), {}};
  made.view = {made.bytes.get(), like.width, like.height, static_cast<ptrdiff_t>(like.width)};
  return made;
}

void copy_pixels(const grey_view& from, const writable_grey_view& to) {
  for (uint32_t y = 0; y < from.height; ++y)
    std::memmove(scanline(to, y), scanline(from, y), from.width);
}

// The bitmap the copy path of reduced mode rescales: FreeImage_Allocate
// gives an 8-bit one the grey palette, as a loaded greyscale PNG has it.
FIBITMAP* bitmap_of(const grey_view& image) {
  FIBITMAP* bitmap =
      FreeImage_Allocate(static_cast<int>(image.width), static_cast<int>(image.height), 8);
  if (bitmap != nullptr) copy_pixels(image, view_of(bitmap));
  return bitmap;
}

// Reduced mode's background, the image's size, in a bitmap of the run's:
// with a ratio of 1 the rescales are the library's, which takes bitmaps.
made_bitmap copied_reduced_background(const grey_view& image,
                                      const correction_parameters& parameters) {
  FIBITMAP* input = bitmap_of(image);
  if (input == nullptr) return {nullptr, correction_failure::out_of_memory};
  const made_bitmap background = make_reduced_background(input, parameters, fast_arithmetic);
  FreeImage_Unload(input);
  return background;
}

// Reduced mode's background written to `background` (the image's size),
// for a ratio above 1: the image reduced straight from its view, the
// reduced copy blurred, and enlarged back into the view, as
// make_reduced_background does it for a bitmap.
correction_failure reduce_blur_enlarge(const grey_view& image,
                                       const correction_parameters& parameters,
                                       const writable_grey_view& background) {
  const auto ratio = static_cast<unsigned>(parameters.rescale_ratio);
  FIBITMAP* reduced = FreeImage_Allocate(static_cast<int>(image.width / ratio),
                                         static_cast<int>(image.height / ratio), 8);
  if (reduced == nullptr) return correction_failure::out_of_memory;
  if (!rescale_bicubic_view(image, view_of(reduced), thread_count())) {
    FreeImage_Unload(reduced);
    return correction_failure::out_of_memory;
  }
  FIBITMAP* blurred = gaussian_blur(reduced, parameters.radius);
  FreeImage_Unload(reduced);
  if (blurred == nullptr) return correction_failure::out_of_memory;
  const bool enlarged = rescale_bicubic_view(view_of(blurred), background, thread_count());
  FreeImage_Unload(blurred);
  return enlarged ? correction_failure::none : correction_failure::out_of_memory;
}

// Where the run's pixels go: the result itself when the blur may write
// there, memory of the run's own otherwise.
struct target {
  own_pixels aside;
  writable_grey_view view;
};

target target_for(const grey_view& image, const writable_grey_view& result) {
  if (apart(image, result) && rows_apart(result)) return {{}, result};
  own_pixels aside = allocate_pixels(image);
  const writable_grey_view view = aside.view;
  return {std::move(aside), view};
}

void finish(const target& made, const writable_grey_view& result) {
  if (made.view.scanline0 != result.scanline0) copy_pixels(made.view, result);
}

correction_failure correct_view_unguarded(const grey_view& image, const writable_grey_view& result,
                                          const correction_parameters& parameters) {
  if (parameters.rescale_mode != 0 && parameters.rescale_ratio == 1) {
    const made_bitmap background = copied_reduced_background(image, parameters);
    if (background.bitmap == nullptr) return background.failure;
    const writable_grey_view over_background = view_of(background.bitmap);
    // Over the image itself, or apart from it; else over the background,
    // which is the run's own, and then copied.
    const bool direct = rows_apart(result) && (same_pixels(image, result) || apart(image, result));
    const writable_grey_view into = direct ? result : over_background;
    const bool divided = flat_field_divide_view(image, over_background, into, parameters.level);
    if (divided && !direct) copy_pixels(over_background, result);
    FreeImage_Unload(background.bitmap);
    return divided ? correction_failure::none : correction_failure::out_of_memory;
  }
  if (parameters.rescale_mode != 0) {
    // Over the image itself, the enlarged background is made aside.
    if (same_pixels(image, result) && rows_apart(result)) {
      own_pixels background = allocate_pixels(image);
      const correction_failure failure = reduce_blur_enlarge(image, parameters, background.view);
      if (failure != correction_failure::none) return failure;
      return flat_field_divide_view(image, background.view, result, parameters.level)
                 ? correction_failure::none
                 : correction_failure::out_of_memory;
    }
    // Otherwise enlarged into the result, and the division written over
    // it, as the program divides over its enlarged background.
    const target made = target_for(image, result);
    const correction_failure failure = reduce_blur_enlarge(image, parameters, made.view);
    if (failure != correction_failure::none) return failure;
    if (!flat_field_divide_view(image, made.view, made.view, parameters.level))
      return correction_failure::out_of_memory;
    finish(made, result);
    return correction_failure::none;
  }
  // The blur cannot write over its source: over the image itself, the
  // background is made aside and the division then writes over the image.
  if (same_pixels(image, result) && rows_apart(result)) {
    own_pixels background = allocate_pixels(image);
    if (!gaussian_blur_view(image, parameters.radius, background.view) ||
        !flat_field_divide_view(image, background.view, result, parameters.level))
      return correction_failure::out_of_memory;
    return correction_failure::none;
  }
  // Otherwise as the program does it: the background blurred into the
  // result, and the division written over it.
  const target made = target_for(image, result);
  if (!gaussian_blur_view(image, parameters.radius, made.view) ||
      !flat_field_divide_view(image, made.view, made.view, parameters.level))
    return correction_failure::out_of_memory;
  finish(made, result);
  return correction_failure::none;
}

correction_failure background_view_unguarded(const grey_view& image,
                                             const writable_grey_view& result,
                                             const correction_parameters& parameters) {
  if (parameters.rescale_mode != 0 && parameters.rescale_ratio == 1) {
    const made_bitmap background = copied_reduced_background(image, parameters);
    if (background.bitmap == nullptr) return background.failure;
    copy_pixels(view_of(background.bitmap), result);
    FreeImage_Unload(background.bitmap);
    return correction_failure::none;
  }
  const target made = target_for(image, result);
  if (parameters.rescale_mode != 0) {
    const correction_failure failure = reduce_blur_enlarge(image, parameters, made.view);
    if (failure != correction_failure::none) return failure;
  } else if (!gaussian_blur_view(image, parameters.radius, made.view)) {
    return correction_failure::out_of_memory;
  }
  finish(made, result);
  return correction_failure::none;
}

using view_step = correction_failure (*)(const grey_view&, const writable_grey_view&,
                                         const correction_parameters&);

// A stage that runs out of memory returns its failure; this catch is for
// the allocations that throw instead.
correction_failure run_checked(const grey_view& image, const writable_grey_view& result,
                               const correction_parameters& parameters, view_step step) {
  if (result.width != image.width || result.height != image.height || image.width == 0 ||
      image.height == 0)
    return correction_failure::unsupported_color_mode;
  const correction_failure checked = check_view(image, parameters);
  if (checked != correction_failure::none) return checked;
  try {
    return step(image, result, parameters);
  } catch (const std::bad_alloc&) {
    return correction_failure::out_of_memory;
  }
}

}  // namespace

correction_failure correct_view(const grey_view& image, const writable_grey_view& result,
                                const correction_parameters& parameters) {
  return run_checked(image, result, parameters, correct_view_unguarded);
}

correction_failure correction_background_view(const grey_view& image,
                                              const writable_grey_view& result,
                                              const correction_parameters& parameters) {
  return run_checked(image, result, parameters, background_view_unguarded);
}
