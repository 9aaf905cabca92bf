#include "cli/correction.h"

#include "blur/gaussian_blur.h"
#include "cli/run_memory.h"
#include "flatfield/flat_field_divide.h"
#include "formats/tiff_writer.h"
#include "resample/bicubic_rescale.h"
#include "threads/thread_split.h"

#include <cstring>
#include <future>
#include <system_error>

namespace {

correction_failure check_color_mode(FIBITMAP* input) {
  if (FreeImage_GetImageType(input) != FIT_BITMAP || FreeImage_GetBPP(input) != 8)
    return correction_failure::unsupported_color_mode;
  if (FreeImage_GetColorType(input) != FIC_MINISBLACK) return correction_failure::palettized;
  return correction_failure::none;
}

// The bound is far below both what an int32_t counts and any machine's
// memory (32 MiB of taps), so it is the only one to check.
correction_failure check_radius(double radius) {
  const int64_t kernel_length = gaussian_kernel_length(radius);
  if (kernel_length < 0) return correction_failure::invalid_radius;
  if (kernel_length > largest_kernel_length) return correction_failure::radius_too_large;
  return correction_failure::none;
}

correction_failure check_rescale_ratio(int32_t rescale_ratio, unsigned width, unsigned height) {
  if (rescale_ratio < 1) return correction_failure::invalid_rescale_ratio;
  const auto ratio = static_cast<unsigned>(rescale_ratio);
  if (width / ratio == 0 || height / ratio == 0) return correction_failure::rescale_ratio_too_large;
  return correction_failure::none;
}

correction_failure check_parameters(FIBITMAP* input, const correction_parameters& parameters) {
  correction_failure failure = check_color_mode(input);
  if (failure == correction_failure::none) failure = check_radius(parameters.radius);
  const unsigned width = FreeImage_GetWidth(input);
  const unsigned height = FreeImage_GetHeight(input);
  if (failure == correction_failure::none && parameters.rescale_mode != 0)
    failure = check_rescale_ratio(parameters.rescale_ratio, width, height);
  // Formats that FreeImage cannot read header-only arrive here fully loaded;
  // the work that would follow is refused before any of it is done.
  if (failure == correction_failure::none && parameters.bounded_by_run_memory &&
      fit_threads_to_memory(width, height, FreeImage_GetBPP(input)) > run_memory_limit())
    failure = correction_failure::image_too_large;
  return failure;
}

// The reference division has no in-place form of its own: its new bitmap is
// copied over the background, which then holds the same bytes, palette and
// resolution.
bool reference_divide_in_place(FIBITMAP* image, FIBITMAP* background) {
  FIBITMAP* result = flat_field_divide_reference(image, background);
  if (result == nullptr) return false;
  const unsigned line = FreeImage_GetLine(result);
  for (unsigned y = 0; y < FreeImage_GetHeight(result); ++y)
    std::memcpy(FreeImage_GetScanLine(background, static_cast<int>(y)),
                FreeImage_GetScanLine(result, static_cast<int>(y)), line);
  copy_image_palette_and_resolution(image, background);
  FreeImage_Unload(result);
  return true;
}

bool fast_divide_in_place(FIBITMAP* image, FIBITMAP* background) {
  flat_field_divide_in_place(image, background);
  return true;
}

void release(FIBITMAP* bitmap) {
  if (bitmap != nullptr) FreeImage_Unload(bitmap);
}

FIBITMAP* library_rescale(FIBITMAP* source, unsigned width, unsigned height) {
  return FreeImage_Rescale(source, static_cast<int>(width), static_cast<int>(height),
                           FILTER_BICUBIC);
}

FIBITMAP* threaded_rescale(FIBITMAP* source, unsigned width, unsigned height) {
  return rescale_bicubic(source, width, height);
}

bool library_save_tiff(FIBITMAP* bitmap, FreeImageIO* io, fi_handle handle) {
  return FreeImage_SaveToHandle(FIF_TIFF, bitmap, io, handle, 0) != FALSE;
}

// The parallel writer wherever it covers the bitmap, the library elsewhere.
bool parallel_save_tiff(FIBITMAP* bitmap, FreeImageIO* io, fi_handle handle) {
  return tiff_writer_covers(bitmap) ? save_tiff_fast(bitmap, io, handle)
                                    : library_save_tiff(bitmap, io, handle);
}

// The rescale must give 8-bit pixels of the asked size, or the blur and the
// division would misread them.
FIBITMAP* rescale_to_8bit(FIBITMAP* bitmap, unsigned width, unsigned height,
                          const correction_arithmetic& arithmetic, correction_failure& failure) {
  FIBITMAP* scaled = arithmetic.rescale(bitmap, width, height);
  if (scaled == nullptr) {
    failure = correction_failure::out_of_memory;
    return nullptr;
  }
  if (FreeImage_GetBPP(scaled) != 8 || FreeImage_GetWidth(scaled) != width ||
      FreeImage_GetHeight(scaled) != height) {
    FreeImage_Unload(scaled);
    failure = correction_failure::rescale_failed;
    return nullptr;
  }
  return scaled;
}

// Reduced mode: blur a reduced copy and enlarge it back to the input's size.
FIBITMAP* make_reduced_background(FIBITMAP* input, const correction_parameters& parameters,
                                  const correction_arithmetic& arithmetic,
                                  correction_failure& failure) {
  const unsigned width = FreeImage_GetWidth(input);
  const unsigned height = FreeImage_GetHeight(input);
  const auto ratio = static_cast<unsigned>(parameters.rescale_ratio);

  // Some 8-bit greyscale files load marked transparent, and FreeImage then
  // rescales them to 32 bits. The mark has no effect on the pixels we read,
  // so it is cleared before rescaling.
  if (FreeImage_IsTransparent(input)) FreeImage_SetTransparent(input, FALSE);

  // FreeImage zero-fills a new bitmap on the thread that allocates it, a
  // page fault per 4 KiB, tens of milliseconds for a large image: the
  // enlarged background is allocated on a thread of its own while the
  // reduced copy is made and blurred.
  std::future<FIBITMAP*> early_background;
  if (arithmetic.reduced_in_place && ratio > 1) early_background = allocate_aside(width, height);
  const auto release_early_background = [&] {
    if (early_background.valid()) release(early_background.get());
  };

  FIBITMAP* reduced =
      rescale_to_8bit(input, width / ratio, height / ratio, arithmetic, failure);
  if (reduced == nullptr) {
    release_early_background();
    return nullptr;
  }
  FIBITMAP* blurred = arithmetic.blur(reduced, parameters.radius);
  FreeImage_Unload(reduced);
  if (blurred == nullptr) {
    release_early_background();
    failure = correction_failure::out_of_memory;
    return nullptr;
  }
  FIBITMAP* enlarged = nullptr;
  if (early_background.valid() && rescale_covers(blurred)) {
    enlarged = early_background.get();
    if (enlarged != nullptr)
      rescale_bicubic_into(blurred, enlarged, thread_count());
    else
      failure = correction_failure::out_of_memory;
  } else {
    release_early_background();
    enlarged = rescale_to_8bit(blurred, width, height, arithmetic, failure);
  }
  FreeImage_Unload(blurred);
  return enlarged;
}

// Direct mode: the blur into the prepared bitmap where it has the input's
// layout, into one of its own otherwise.
FIBITMAP* make_direct_background(FIBITMAP* input, double radius,
                                 const correction_arithmetic& arithmetic,
                                 std::future<FIBITMAP*>& prepared) {
  FIBITMAP* destination = prepared.valid() ? prepared.get() : nullptr;
  if (destination != nullptr && arithmetic.blur_into != nullptr &&
      arithmetic.blur_into(input, radius, destination))
    return destination;
  release(destination);
  return arithmetic.blur(input, radius);
}

}  // namespace

std::future<FIBITMAP*> allocate_aside(unsigned width, unsigned height) {
  const auto allocate = [width, height] {
    return FreeImage_Allocate(static_cast<int>(width), static_cast<int>(height), 8);
  };
  try {
    return std::async(std::launch::async, allocate);
  } catch (const std::system_error&) {
    return std::async(std::launch::deferred, allocate);
  }
}

const correction_arithmetic fast_arithmetic{
    gaussian_blur,     threaded_rescale,     true,
    flat_field_divide, fast_divide_in_place, parallel_save_tiff,
    gaussian_blur_into};
const correction_arithmetic reference_arithmetic{
    gaussian_blur_reference,     library_rescale,           false,
    flat_field_divide_reference, reference_divide_in_place, library_save_tiff,
    nullptr};

correction correct_bitmap(FIBITMAP* input, const correction_parameters& parameters,
                          const correction_arithmetic& arithmetic,
                          std::future<FIBITMAP*> prepared_background) {
  correction_failure failure = check_parameters(input, parameters);
  // Only a direct-mode blur writes into the prepared bitmap.
  if ((failure != correction_failure::none || parameters.rescale_mode != 0) &&
      prepared_background.valid())
    release(prepared_background.get());
  if (failure != correction_failure::none) return {nullptr, failure};

  FIBITMAP* background = nullptr;
  if (parameters.rescale_mode != 0) {
    background = make_reduced_background(input, parameters, arithmetic, failure);
  } else {
    background =
        make_direct_background(input, parameters.radius, arithmetic, prepared_background);
    if (background == nullptr) failure = correction_failure::out_of_memory;
  }
  if (background == nullptr) return {nullptr, failure};

  // In direct mode the background is the blur's own fresh bitmap; in
  // reduced mode, where the arithmetic asks for it, the enlarged copy of the
  // run's own. Either is 8-bit with the input's size and so its scanline
  // layout, and without metadata: the correction can be written over it, one
  // image-sized bitmap less, with the bytes, palette and resolution a new
  // result would get.
  if (parameters.rescale_mode == 0 || arithmetic.reduced_in_place) {
    if (arithmetic.divide_in_place(input, background)) return {background, correction_failure::none};
    release(background);
    return {nullptr, correction_failure::out_of_memory};
  }
  FIBITMAP* result = arithmetic.divide(input, background);
  release(background);
  if (result == nullptr) return {nullptr, correction_failure::out_of_memory};
  return {result, correction_failure::none};
}

correction correction_background(FIBITMAP* input, const correction_parameters& parameters,
                                 const correction_arithmetic& arithmetic) {
  correction_failure failure = check_parameters(input, parameters);
  if (failure != correction_failure::none) return {nullptr, failure};
  FIBITMAP* background = nullptr;
  if (parameters.rescale_mode != 0) {
    background = make_reduced_background(input, parameters, arithmetic, failure);
  } else {
    std::future<FIBITMAP*> no_prepared_bitmap;
    background = make_direct_background(input, parameters.radius, arithmetic, no_prepared_bitmap);
  }
  if (background == nullptr && failure == correction_failure::none)
    failure = correction_failure::out_of_memory;
  return {background, failure};
}
