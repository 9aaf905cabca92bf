// What the Python module asks of the correction: plain views of 8-bit or
// 16-bit greyscale pixels in, the corrected (or background) pixels of the
// same depth out. Everything the module
// knows of the correction library goes through these two functions.
#pragma once

#include <cstddef>
#include <cstdint>

// `width` x `height` samples of sample_bytes bytes (1: uint8, 2: uint16 in
// the machine's byte order); pixel (x, y) of scanline y (scanline 0 first,
// the bottom row of the picture) at byte scanline_0 + y * row_stride +
// x * pixel_stride.
struct pixel_view {
  const uint8_t* scanline_0;
  uint64_t width;
  uint64_t height;
  ptrdiff_t row_stride;
  ptrdiff_t pixel_stride;
  unsigned sample_bytes;
};

struct writable_pixel_view {
  uint8_t* scanline_0;
  uint64_t width;  // those of the input, and its sample_bytes
  uint64_t height;
  ptrdiff_t row_stride;
  ptrdiff_t pixel_stride;
};

struct adapter_parameters {
  double radius;
  bool reduced;           // rescale_mode other than 0
  int32_t rescale_ratio;  // read in reduced mode only
  int threads;            // 0: thread_count()'s default
  uint32_t level;         // 0: the background's mode
};

enum class adapter_outcome {
  done,
  invalid_radius,           // not a finite number
  radius_too_large,         // its kernel would be longer than any the program builds
  invalid_rescale_ratio,    // below 1
  rescale_ratio_too_large,  // a reduced side would be 0
  image_too_large,          // a side beyond what the correction counts
  level_too_large,          // above 255 for 8-bit pixels
  out_of_memory,
  failed,                   // the correction's rescale gave another layout
};

// The correction of `image` written to `result`. Call without the GIL.
adapter_outcome correct_pixels(const pixel_view& image, const writable_pixel_view& result,
                               const adapter_parameters& parameters);

// The background the correction divides `image` by, written to `result`.
adapter_outcome background_pixels(const pixel_view& image, const writable_pixel_view& result,
                                  const adapter_parameters& parameters);

// The most threads a call may ask for, as many as --threads takes.
extern const int most_threads;

// Taps of the kernel for `radius`, for the message of a refused radius; -1
// when it is not finite.
int64_t kernel_length(double radius);
