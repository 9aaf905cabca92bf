#include "cli/correction.h"

#include "blur/gaussian_blur.h"
#include "cli/run_memory.h"
#include "flatfield/flat_field_divide.h"

#include <cstring>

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
  if (failure == correction_failure::none &&
      run_memory_bytes(width, height, FreeImage_GetBPP(input)) > run_memory_limit())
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

// FreeImage_Rescale must give 8-bit pixels of the asked size, or the blur and
// the division would misread them.
FIBITMAP* rescale_to_8bit(FIBITMAP* bitmap, unsigned width, unsigned height,
                          correction_failure& failure) {
  FIBITMAP* scaled =
      FreeImage_Rescale(bitmap, static_cast<int>(width), static_cast<int>(height), FILTER_BICUBIC);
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

  FIBITMAP* reduced = rescale_to_8bit(input, width / ratio, height / ratio, failure);
  if (reduced == nullptr) return nullptr;
  FIBITMAP* blurred = arithmetic.blur(reduced, parameters.radius);
  FreeImage_Unload(reduced);
  if (blurred == nullptr) {
    failure = correction_failure::out_of_memory;
    return nullptr;
  }
  FIBITMAP* enlarged = rescale_to_8bit(blurred, width, height, failure);
  FreeImage_Unload(blurred);
  return enlarged;
}

}  // namespace

const correction_arithmetic fast_arithmetic{gaussian_blur, flat_field_divide,
                                            fast_divide_in_place};
const correction_arithmetic reference_arithmetic{gaussian_blur_reference,
                                                 flat_field_divide_reference,
                                                 reference_divide_in_place};

correction correct_bitmap(FIBITMAP* input, const correction_parameters& parameters,
                          const correction_arithmetic& arithmetic) {
  correction_failure failure = check_parameters(input, parameters);
  if (failure != correction_failure::none) return {nullptr, failure};

  FIBITMAP* background = nullptr;
  if (parameters.rescale_mode != 0) {
    background = make_reduced_background(input, parameters, arithmetic, failure);
  } else {
    background = arithmetic.blur(input, parameters.radius);
    if (background == nullptr) failure = correction_failure::out_of_memory;
  }
  if (background == nullptr) return {nullptr, failure};

  // The direct-mode background is the blur's own fresh bitmap, laid out as a
  // new result would be, so the correction can be written over it: one
  // image-sized bitmap less, with the same bytes, palette and resolution.
  if (parameters.rescale_mode == 0) {
    if (arithmetic.divide_in_place(input, background)) return {background, correction_failure::none};
    release(background);
    return {nullptr, correction_failure::out_of_memory};
  }
  FIBITMAP* result = arithmetic.divide(input, background);
  release(background);
  if (result == nullptr) return {nullptr, correction_failure::out_of_memory};
  return {result, correction_failure::none};
}
