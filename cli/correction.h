// The correction of one loaded bitmap, apart from files and the console, so
// that the program and the in-memory fuzz target run exactly the same code.
#pragma once

#include <FreeImage.h>

#include <cstdint>
#include <future>

// Why a correction gave no bitmap; the caller turns each into its message.
enum class correction_failure {
  none,
  unsupported_color_mode,   // not FIT_BITMAP, or not 8 bits per pixel
  palettized,               // 8 bits per pixel, but not FIC_MINISBLACK
  invalid_radius,           // not a finite number
  radius_too_large,         // its kernel cannot be built
  invalid_rescale_ratio,    // reduced mode with a ratio below 1
  rescale_ratio_too_large,  // reduced mode would shrink a side to nothing
  image_too_large,          // above run_memory_limit()
  rescale_failed,           // a rescaled copy came back in another layout
  out_of_memory,
};

struct correction_parameters {
  double radius;
  int32_t rescale_mode;   // 0 for direct mode, anything else for reduced mode
  int32_t rescale_ratio;  // used in reduced mode only
  // Whether an image whose correction would need more than
  // run_memory_limit() is refused before any work: a file's header may lie
  // about its size, an image already in memory does not, and its caller
  // lets the allocations decide.
  bool bounded_by_run_memory = true;
};

// How a correction computes its background and its division, and how its
// TIFF result is encoded. Both sets give the same bytes; the reference one is
// the straightforward one-thread code and the library's own rescale and
// writer that define them, kept for checking and timing the fast one against.
struct correction_arithmetic {
  FIBITMAP* (*blur)(FIBITMAP* source, double radius);
  // FreeImage_Rescale(source, width, height, FILTER_BICUBIC)'s bitmap;
  // nullptr for a width or height of 0 or when memory runs out.
  FIBITMAP* (*rescale)(FIBITMAP* source, unsigned width, unsigned height);
  // Whether reduced mode writes the correction over the enlarged background,
  // which, where the ratio changes the size, is allocated on a thread of its
  // own while the reduced copy is made and blurred. Otherwise the enlarged
  // background is the rescale's new bitmap and the correction divide's.
  bool reduced_in_place;
  // A new bitmap holding the correction.
  FIBITMAP* (*divide)(FIBITMAP* image, FIBITMAP* background);
  // The correction written over a background that the blur made; false when
  // memory ran out (the background is then no correction).
  bool (*divide_in_place)(FIBITMAP* image, FIBITMAP* background);
  // Writes `bitmap` as TIFF through `io`, with FreeImage_SaveToHandle's
  // bytes for flags 0; false when the coding or a write failed.
  bool (*save_tiff)(FIBITMAP* bitmap, FreeImageIO* io, fi_handle handle);
  // The blur's bytes written into a bitmap allocated beforehand with the
  // source's layout, false when the layouts differ or memory ran out; null
  // where the arithmetic always blurs into a bitmap of its own.
  bool (*blur_into)(FIBITMAP* source, double radius, FIBITMAP* destination);
};

extern const correction_arithmetic fast_arithmetic;
extern const correction_arithmetic reference_arithmetic;

struct correction {
  FIBITMAP* result;  // owned by the caller; nullptr exactly when failure != none
  correction_failure failure;
};

// Refuses what the program cannot correct, then blurs and divides. `input`
// keeps its pixels, but a transparency mark may be cleared in reduced mode.
// `prepared_background`, when valid, gives a bitmap allocated for the
// direct-mode background; the correction takes it over, blurs into it where
// the arithmetic can and it has the input's layout, and releases it
// otherwise (a null one is no bitmap: the blur then allocates its own).
correction correct_bitmap(FIBITMAP* input, const correction_parameters& parameters,
                          const correction_arithmetic& arithmetic,
                          std::future<FIBITMAP*> prepared_background = {});

// The background correct_bitmap divides `input` by, after the same checks,
// as a new bitmap in `result` (the input's size in either mode).
correction correction_background(FIBITMAP* input, const correction_parameters& parameters,
                                 const correction_arithmetic& arithmetic);

// A new 8-bit bitmap of this size, allocated on another thread where one
// can be started (deferred to the first get() otherwise). FreeImage
// zero-fills a new bitmap on the thread that allocates it, a page fault per
// 4 KiB: this takes that off the thread that waits for it.
std::future<FIBITMAP*> allocate_aside(unsigned width, unsigned height);
