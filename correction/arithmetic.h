// The two arithmetics a correction can run with: the fast one the program
// uses, and the reference that defines its bytes.
#pragma once

#include <FreeImage.h>

#include <cstdint>

#include "formats/tiff/tiff_writer.h"

// How a correction computes its background and its division, how its TIFF
// result is encoded, and how its input is decoded. Both sets give the same bytes; the reference one is
// the straightforward one-thread code and the library's own rescale and
// writer that define them, kept for checking and timing the fast one against.
struct correction_arithmetic {
  FIBITMAP* (*blur)(FIBITMAP* source, double radius);
  // FreeImage_Rescale(source, width, height, FILTER_BICUBIC)'s bitmap;
  // nullptr for a width or height of 0 or when memory runs out.
  FIBITMAP* (*rescale)(FIBITMAP* source, unsigned width, unsigned height);
  // Whether reduced mode writes the correction over the enlarged background,
  // which, where the ratio changes the size, is allocated beforehand: on a
  // thread of its own while the reduced copy is made and blurred, where the
  // run has one for it (correction_parameters::enlarged_background_aside),
  // else just before the enlargement. Otherwise the enlarged
  // background is the rescale's new bitmap and the correction divide's.
  bool reduced_in_place;
  // A new bitmap holding the correction; `level` 0 scales by the
  // background mode, any other by itself (flat_field_divide).
  FIBITMAP* (*divide)(FIBITMAP* image, FIBITMAP* background, uint32_t level);
  // The correction written over a background that the blur made; false when
  // memory ran out (the background is then no correction).
  bool (*divide_in_place)(FIBITMAP* image, FIBITMAP* background, uint32_t level);
  // Writes `bitmap` as TIFF through `io`, with FreeImage_SaveToHandle's
  // bytes for flags 0; how it ended (the library's writer cannot tell
  // memory that ran out from another failure).
  tiff_save (*save_tiff)(FIBITMAP* bitmap, FreeImageIO* io, fi_handle handle);
  // The blur's bytes written into a bitmap allocated beforehand with the
  // source's layout, false when the layouts differ or memory ran out; null
  // where the arithmetic always blurs into a bitmap of its own.
  bool (*blur_into)(FIBITMAP* source, double radius, FIBITMAP* destination);
  // Whether the input is decoded by a reader of our own where its format
  // has one (the same bitmap as FreeImage's reader, faster), or always by
  // FreeImage's.
  bool own_readers;
};

extern const correction_arithmetic fast_arithmetic;
extern const correction_arithmetic reference_arithmetic;
