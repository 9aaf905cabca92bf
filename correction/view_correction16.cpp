// The correction of 16-bit samples in memory. Reduced mode's rescales are
// the library's, which takes bitmaps, so the image is copied into a
// FIT_UINT16 bitmap and corrected there as the program corrects it; the
// result is copied out once the image has been read whole.
#include <cstring>
#include <new>

#include "correction/correction.h"
#include "image/bitmap_view.h"

namespace {

void copy_samples(const grey16_view& from, const writable_grey16_view& to) {
  for (uint32_t y = 0; y < from.height; ++y)
    std::memmove(scanline(to, y), scanline(from, y), size_t{from.width} * sizeof(uint16_t));
}

FIBITMAP* bitmap16_of(const grey16_view& image) {
  FIBITMAP* bitmap = FreeImage_AllocateT(FIT_UINT16, static_cast<int>(image.width),
                                         static_cast<int>(image.height), 16);
  if (bitmap != nullptr) copy_samples(image, view16_of(bitmap));
  return bitmap;
}

using bitmap_step = correction (*)(FIBITMAP* input, const correction_parameters& parameters,
                                   const correction_arithmetic& arithmetic);

correction correct_whole(FIBITMAP* input, const correction_parameters& parameters,
                         const correction_arithmetic& arithmetic) {
  return correct_bitmap(input, parameters, arithmetic);
}

// Pixels in memory are what they say: not held to run_memory_limit(), as
// the 8-bit views are not.
correction_failure run_on_bitmap(const grey16_view& image, const writable_grey16_view& result,
                                 const correction_parameters& parameters, bitmap_step step) {
  if (result.width != image.width || result.height != image.height || image.width == 0 ||
      image.height == 0)
    return correction_failure::unsupported_color_mode;
  correction_parameters asked = parameters;
  asked.sixteen_bit = true;
  asked.bounded_by_run_memory = false;
  try {
    FIBITMAP* input = bitmap16_of(image);
    if (input == nullptr) return correction_failure::out_of_memory;
    const correction made = step(input, asked, fast_arithmetic);
    FreeImage_Unload(input);
    if (made.result == nullptr) return made.failure;
    copy_samples(view16_of(made.result), result);
    FreeImage_Unload(made.result);
    return correction_failure::none;
  } catch (const std::bad_alloc&) {
    return correction_failure::out_of_memory;
  }
}

}  // namespace

correction_failure correct_view(const grey16_view& image, const writable_grey16_view& result,
                                const correction_parameters& parameters) {
  return run_on_bitmap(image, result, parameters, correct_whole);
}

correction_failure correction_background_view(const grey16_view& image,
                                              const writable_grey16_view& result,
                                              const correction_parameters& parameters) {
  return run_on_bitmap(image, result, parameters, correction_background);
}
