#include "blur/reference/convolve_line.h"

#include <cmath>

#include "blur/reference/line_window.h"

namespace {

// Weighted sum of channel `channel` over source pixels first..last, paired
// with taps starting at first_tap; accumulated in increasing tap order.
template <typename Sample>
double window_sum(const double* kernel, const Sample* source, int32_t first,
                  int32_t last, int32_t first_tap, int32_t bytes_per_pixel,
                  int32_t channel) {
  double sum = 0.0;
  int32_t tap = first_tap;
  for (int32_t j = first; j <= last; ++j, ++tap) {
    const double term =
        static_cast<double>(source[static_cast<int64_t>(j) * bytes_per_pixel + channel]) *
        kernel[tap];
    sum += term;
  }
  return sum;
}

// Every result is rounded down; for a kernel as make_gaussian_kernel builds
// it, it lies within the samples' range.
template <typename Sample>
Sample floor_to_sample(double value) {
  return static_cast<Sample>(std::floor(value));
}

// A pixel whose window misses taps: the sum is divided by the taps it used.
template <typename Sample>
void convolve_partial_pixel(const double* kernel, int32_t kernel_length,
                            const Sample* source, Sample* destination,
                            int32_t pixel_count, int32_t bytes_per_pixel, int32_t r) {
  const line_window window = window_of(kernel_length, pixel_count, r);
  const double scale = window_divisor(kernel, window);
  for (int32_t i = 0; i < bytes_per_pixel; ++i) {
    const double sum = window_sum(kernel, source, window.first, window.last, window.first_tap,
                                  bytes_per_pixel, i);
    destination[static_cast<int64_t>(r) * bytes_per_pixel + i] =
        floor_to_sample<Sample>(sum / scale);
  }
}

// One line of samples of either size: the arithmetic does not depend on it.
template <typename Sample>
void convolve_samples(const double* kernel, int32_t kernel_length, const Sample* source_line,
                      Sample* destination_line, int32_t pixel_count, int32_t bytes_per_pixel) {
  if (pixel_count <= 0 || bytes_per_pixel <= 0) return;
  const int32_t middle = kernel_length / 2;

  if (kernel_length > pixel_count) {
    for (int32_t r = 0; r < pixel_count; ++r)
      convolve_partial_pixel(kernel, kernel_length, source_line, destination_line,
                             pixel_count, bytes_per_pixel, r);
    return;
  }

  for (int32_t r = 0; r < middle; ++r)
    convolve_partial_pixel(kernel, kernel_length, source_line, destination_line,
                           pixel_count, bytes_per_pixel, r);
  for (int32_t r = middle; r < pixel_count - middle; ++r) {
    for (int32_t i = 0; i < bytes_per_pixel; ++i) {
      const double sum =
          window_sum(kernel, source_line, r - middle, r + middle, 0, bytes_per_pixel, i);
      destination_line[static_cast<int64_t>(r) * bytes_per_pixel + i] =
          floor_to_sample<Sample>(sum);
    }
  }
  for (int32_t r = pixel_count - middle; r < pixel_count; ++r)
    convolve_partial_pixel(kernel, kernel_length, source_line, destination_line,
                           pixel_count, bytes_per_pixel, r);
}

}  // namespace

void convolve_line(const double* kernel, int32_t kernel_length,
                   const uint8_t* source_line, uint8_t* destination_line,
                   int32_t pixel_count, int32_t bytes_per_pixel) {
  convolve_samples(kernel, kernel_length, source_line, destination_line, pixel_count,
                   bytes_per_pixel);
}

void convolve_line16(const double* kernel, int32_t kernel_length, const uint16_t* source_line,
                     uint16_t* destination_line, int32_t pixel_count) {
  convolve_samples(kernel, kernel_length, source_line, destination_line, pixel_count, 1);
}
