/*
 * Convolves one line with the vector kernels by first building the working lines they read: the
 * samples widened to doubles between two runs of zeros, and one divisor per pixel. The 8-bit and
 * 16-bit entry points share one template, differing only in sample type.
 */
#include "testing/blur/convolve_line_fast.h"

#include <cstdlib>
#include <vector>

#include "blur/simd/line_kernels.h"

namespace {

template <typename Sample>
void convolve_samples_fast(line_kernels::kernel_set kernels, const double* kernel,
                           int32_t kernel_length, const Sample* source_line,
                           Sample* destination_line, int32_t pixel_count,
                           int32_t bytes_per_pixel) {
  // Leaves the destination untouched; a negative count would turn huge in the size_t casts below.
  if (pixel_count <= 0 || bytes_per_pixel <= 0) return;
  const line_kernels::kernel_set set = line_kernels::usable_kernel_set(kernels);
  const int32_t middle = kernel_length / 2;
  // Zeros on each side let outputs near the ends read a full kernel: length 5 with 3 samples per
  // pixel gives middle 2 and pad 6, so 10 pixels take 30 + 12 = 42 doubles.
  const size_t pad = static_cast<size_t>(middle) * bytes_per_pixel;
  const size_t count = static_cast<size_t>(pixel_count) * bytes_per_pixel;
  std::vector<double> padded(count + 2 * pad, 0.0);
  std::vector<double> divisors(static_cast<size_t>(pixel_count));
  line_kernels::widen_samples(set, source_line, padded.data() + pad, count);
  line_kernels::fill_divisors(kernel, kernel_length, pixel_count, divisors.data());
  line_kernels::convolve_padded_line(set, kernel, kernel_length, padded.data(), destination_line,
                                     pixel_count, bytes_per_pixel, divisors.data());
}

}  // namespace

void convolve_line_fast(line_kernels::kernel_set kernels, const double* kernel,
                        int32_t kernel_length, const uint8_t* source_line,
                        uint8_t* destination_line, int32_t pixel_count, int32_t bytes_per_pixel) {
  convolve_samples_fast(kernels, kernel, kernel_length, source_line, destination_line,
                        pixel_count, bytes_per_pixel);
}

void convolve_line_fast16(line_kernels::kernel_set kernels, const double* kernel,
                          int32_t kernel_length, const uint16_t* source_line,
                          uint16_t* destination_line, int32_t pixel_count) {
  // The step between pixels counts samples, not bytes, hence 1.
  convolve_samples_fast(kernels, kernel, kernel_length, source_line, destination_line,
                        pixel_count, 1);
}
