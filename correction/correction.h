// The correction of one loaded bitmap, apart from files and the console, so
// that the program, the in-memory fuzz target and the benchmarks run exactly
// the same code. The folder's chief header: with it come the two
// arithmetics a correction runs with (arithmetic.h) and the memory a run
// takes (run_memory.h).
#pragma once

#include <FreeImage.h>

#include <cstdint>
#include <future>

#include "correction/arithmetic.h"
#include "correction/run_memory.h"
#include "image/grey_view.h"

// Why a correction gave no bitmap; the caller turns each into its message.
enum class correction_failure {
  none,
  unsupported_color_mode,   // not 8-bit FIT_BITMAP (nor FIT_UINT16 where 16-bit is asked for)
  palettized,               // 8 bits per pixel, but not FIC_MINISBLACK
  level_too_large,          // a level above 255 for an 8-bit image, above 65535 for a 16-bit one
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
  // Reduced mode: whether the enlarged background may be allocated on a
  // thread of its own while the reduced copy is made and blurred, which
  // then run on one thread fewer. A caller whose earlier stages left
  // threads behind (a pool grown by a reader, a decoder's OpenMP team) says
  // no: one more would be more than the run may use. Either way a run on
  // one thread keeps to one.
  bool enlarged_background_aside = true;
  // Whether a FIT_UINT16 image is corrected (to a FIT_UINT16 result); when
  // false it is refused as unsupported_color_mode, as any other image that
  // is not 8-bit greyscale.
  bool sixteen_bit = false;
  // What the quotients are multiplied by: 0 for the background mode,
  // otherwise this level, at most the largest sample of the image's depth
  // (255, or 65535 for FIT_UINT16).
  uint32_t level = 0;
};

struct correction {
  FIBITMAP* result;  // owned by the caller; nullptr exactly when failure != none
  correction_failure failure;
  // What the input was judged by, where the checks came that far: the
  // figure of an image_too_large failure's message.
  run_memory_figure memory;
};

// The size and depth an input's header claimed before it was decoded, and
// the memory figure a run on that image was judged by then.
struct judged_claim {
  unsigned width;
  unsigned height;
  unsigned bits_per_pixel;
  run_memory_figure memory;
};

// Refuses what the program cannot correct, then blurs and divides, on
// thread_count() threads, fewer where their buffers would not fit the run's
// memory (an image without a claim is fitted here, a claimed one was with
// its figure). `input`
// keeps its pixels, but a transparency mark may be cleared in reduced mode.
// `prepared_background`, when valid, gives a bitmap allocated for the
// direct-mode background; the correction takes it over, blurs into it where
// the arithmetic can and it has the input's layout, and releases it
// otherwise (a null one is no bitmap: the blur then allocates its own).
// `claim`, when given and the input has the size and depth it claimed,
// gives the memory figure, which is then not worked out a second time.
correction correct_bitmap(FIBITMAP* input, const correction_parameters& parameters,
                          const correction_arithmetic& arithmetic,
                          std::future<FIBITMAP*> prepared_background = {},
                          const judged_claim* claim = nullptr);

// The background correct_bitmap divides `input` by, after the same checks,
// as a new bitmap in `result` (the input's size in either mode).
correction correction_background(FIBITMAP* input, const correction_parameters& parameters,
                                 const correction_arithmetic& arithmetic);

// A new bitmap of this size and type (8-bit FIT_BITMAP, or FIT_UINT16),
// allocated on a thread of its own when
// `own_thread` and one can be started, else on the thread of the first
// get(). FreeImage zero-fills a new bitmap on the thread that allocates it,
// a page fault per 4 KiB: a thread of its own takes that off the thread
// that waits for it. No future (not valid) when memory runs out before the
// allocation is even set up.
std::future<FIBITMAP*> allocate_aside(unsigned width, unsigned height, bool own_thread = true,
                                      FREE_IMAGE_TYPE type = FIT_BITMAP);

// The correction of 8-bit greyscale pixels in memory (a view: scanline 0
// where FreeImage would have it, a stride of either sign), with the fast
// arithmetic: exactly the bytes correct_bitmap gives for a bitmap holding
// them. `result` has the image's size and may overlap it in any way (the
// image itself, or other memory of the image's): where it is not the image
// itself or apart from it, the correction is made aside and then copied.
// Both modes run on the views without copying the image, except reduced
// mode with a ratio of 1, whose rescales are FreeImage's and take a bitmap. The parameters are checked as
// correct_bitmap checks them, but not against run_memory_limit(): pixels in
// memory are what they say. Returns the failure, none when `result` holds
// the correction.
correction_failure correct_view(const grey_view& image, const writable_grey_view& result,
                                const correction_parameters& parameters);

// The background correct_view divides by, written to `result` (the image's
// size, overlapping it in any way).
correction_failure correction_background_view(const grey_view& image,
                                              const writable_grey_view& result,
                                              const correction_parameters& parameters);

// The same for 16-bit samples in memory: correct_bitmap's samples for a
// FIT_UINT16 bitmap holding them (parameters.sixteen_bit is not asked: the
// views' type is the choice). The image is copied into a bitmap of the
// run's own, and the correction then made there and copied into `result`,
// which may overlap the image in any way.
correction_failure correct_view(const grey16_view& image, const writable_grey16_view& result,
                                const correction_parameters& parameters);
correction_failure correction_background_view(const grey16_view& image,
                                              const writable_grey16_view& result,
                                              const correction_parameters& parameters);
