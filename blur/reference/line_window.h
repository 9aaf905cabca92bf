// Which source pixels and taps an output pixel of a line uses, and what its
// sum is divided by. The plain and the fast convolution both take these
// from here, so an edge pixel's divisor has one definition.
#pragma once

#include <cstdint>

// Output pixel r of a line of pixel_count pixels pairs source pixel j with
// tap j - r + middle, for the source pixels first..last (both within the
// line) and the taps first_tap..last_tap.
struct line_window {
  int32_t first;
  int32_t last;
  int32_t first_tap;
  int32_t last_tap;
};

inline line_window window_of(int32_t kernel_length, int32_t pixel_count, int32_t r) {
  const int32_t middle = kernel_length / 2;
  const int32_t first = r - middle > 0 ? r - middle : 0;
  const int32_t last = r + middle < pixel_count - 1 ? r + middle : pixel_count - 1;
  return {first, last, first - r + middle, last - r + middle};
}

inline bool is_full(const line_window& window, int32_t kernel_length) {
  return window.first_tap == 0 && window.last_tap == kernel_length - 1;
}

// The sum of the taps a window uses, added in increasing tap order from 0.0:
// what a pixel whose window misses taps is divided by.
inline double window_divisor(const double* kernel, const line_window& window) {
  double scale = 0.0;
  for (int32_t t = window.first_tap; t <= window.last_tap; ++t) scale += kernel[t];
  return scale;
}
