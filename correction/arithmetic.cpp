/*
 * Fills the two tables of function pointers through which a correction blurs, rescales, divides
 * and saves. The small functions here adapt the library and the program's own routines to the
 * signatures those tables need, so code that is given either table runs unchanged.
 */
#include "correction/arithmetic.h"

#include <cstring>

#include "blur/gaussian_blur.h"
#include "flatfield/flat_field_divide.h"
#include "formats/tiff/tiff_writer.h"
#include "resample/bicubic_rescale.h"

namespace {

// The reference division has no in-place form of its own: its new bitmap is
// copied over the background, which then holds the same bytes, palette and
// resolution.
bool reference_divide_in_place(FIBITMAP* image, FIBITMAP* background, uint32_t level) {
  FIBITMAP* result = flat_field_divide_reference(image, background, level);
  // The background has not been touched yet, and it stays the caller's to release.
  if (result == nullptr) return false;
  // GetLine gives the bytes in use without the row padding: an 8-bit image 5 pixels wide copies 5
  // bytes of each 8-byte row.
  const unsigned line = FreeImage_GetLine(result);
  for (unsigned y = 0; y < FreeImage_GetHeight(result); ++y)
    std::memcpy(FreeImage_GetScanLine(background, static_cast<int>(y)),
                FreeImage_GetScanLine(result, static_cast<int>(y)), line);
  // The row copies move pixels only, so palette and resolution are carried over separately.
  copy_image_palette_and_resolution(image, background);
  FreeImage_Unload(result);
  return true;
}

bool fast_divide_in_place(FIBITMAP* image, FIBITMAP* background, uint32_t level) {
  return flat_field_divide_in_place(image, background, level);
}

FIBITMAP* library_rescale(FIBITMAP* source, unsigned width, unsigned height) {
  return FreeImage_Rescale(source, static_cast<int>(width), static_cast<int>(height),
                           FILTER_BICUBIC);
}

FIBITMAP* threaded_rescale(FIBITMAP* source, unsigned width, unsigned height) {
  return rescale_bicubic(source, width, height);
}

tiff_save library_save_tiff(FIBITMAP* bitmap, FreeImageIO* io, fi_handle handle) {
  return FreeImage_SaveToHandle(FIF_TIFF, bitmap, io, handle, 0) != FALSE ? tiff_save::written
                                                                          : tiff_save::failed;
}

// The parallel writer wherever it covers the bitmap, the library elsewhere.
tiff_save parallel_save_tiff(FIBITMAP* bitmap, FreeImageIO* io, fi_handle handle) {
  return tiff_writer_covers(bitmap) ? save_tiff_fast(bitmap, io, handle)
                                    : library_save_tiff(bitmap, io, handle);
}

}  // namespace

// Entries are matched to the struct's members by position, so a member added or moved there must
// be changed in both tables.
const correction_arithmetic fast_arithmetic{
    gaussian_blur,     threaded_rescale,     true,
    flat_field_divide, fast_divide_in_place, parallel_save_tiff,
    gaussian_blur_into, true};
// reduced_in_place is false, yet divide_in_place is still needed, because direct mode uses it with
// either table. The null blur_into makes direct mode blur into a new bitmap.
const correction_arithmetic reference_arithmetic{
    gaussian_blur_reference,     library_rescale,           false,
    flat_field_divide_reference, reference_divide_in_place, library_save_tiff,
    nullptr,                     false};
