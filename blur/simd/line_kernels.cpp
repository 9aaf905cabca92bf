// Hands each line operation to the version of the kernel set it is given.
// The AVX-512 set has a block convolution of its own and takes the AVX2
// versions of the rest, whose work is moving bytes rather than arithmetic.
#if defined(__clang__)
#pragma STDC FP_CONTRACT OFF
#endif

#include "blur/simd/line_kernels.h"

#include "blur/reference/line_window.h"
#include "blur/simd/line_kernels_avx2.h"
#include "blur/simd/line_kernels_avx512.h"
#include "blur/simd/line_kernels_scalar.h"
#include "blur/simd/line_kernels_sse2.h"

namespace line_kernels {

void fill_divisors(const double* kernel, int32_t kernel_length, int32_t pixel_count,
                   double* divisors) {
  for (int32_t r = 0; r < pixel_count; ++r) {
    const line_window window = window_of(kernel_length, pixel_count, r);
    // A full window gets exactly 1.0, not the sum of its taps, whose rounding could change the
    // quotient; the AVX2 code also skips dividing on that value. With 5 taps and 10 pixels, pixels
    // 2 to 7 get 1.0 and the two at each end get partial sums.
    divisors[r] = is_full(window, kernel_length) ? 1.0 : window_divisor(kernel, window);
  }
}

// Output byte q sums padded[q + t * bytes_per_pixel] * kernel[t] over the taps, then divides by
// divisors[q / bytes_per_pixel]. With 3 bytes per pixel and 5 taps, byte 4 reads values 4, 7, 10,
// 13 and 16; the six leading zeros put its own value at 10.
void convolve_padded_line(kernel_set set, const double* kernel, int32_t kernel_length,
                          const double* padded, uint8_t* destination, int32_t pixel_count,
                          int32_t bytes_per_pixel, const double* divisors) {
  switch (set) {
    case kernel_set::avx512:
    case kernel_set::avx2:
      avx2::convolve_padded_line(kernel, kernel_length, padded, destination, pixel_count,
                                 bytes_per_pixel, divisors);
      return;
#if defined(__SSE2__)
    case kernel_set::sse2:
      sse2::convolve_padded_line(kernel, kernel_length, padded, destination, pixel_count,
                                 bytes_per_pixel, divisors);
      return;
#endif
    // Also takes sse2 in a build without __SSE2__, where that case is compiled out.
    default:
      scalar::convolve_padded_line(kernel, kernel_length, padded, destination, pixel_count,
                                   bytes_per_pixel, divisors);
  }
}

// pixel_count and kernel_length also locate the strips: the AVX2 version starts strip s at s *
// (pixel_count + 2 * (kernel_length / 2)) * strip_lanes, so the block must be filled with that
// same padded count. For 100 pixels and 5 taps, strip 1 starts at double 832.
void convolve_block(kernel_set set, const double* padded_kernel, int32_t kernel_length,
                    const double* padded_block, uint8_t* destination, size_t destination_stride,
                    int32_t pixel_count, const double* divisors) {
  switch (set) {
    case kernel_set::avx512:
      avx512::convolve_block(padded_kernel, kernel_length, padded_block, destination,
                             destination_stride, pixel_count, divisors);
      return;
    case kernel_set::avx2:
      avx2::convolve_block(padded_kernel, kernel_length, padded_block, destination,
                           destination_stride, pixel_count, divisors);
      return;
#if defined(__SSE2__)
    case kernel_set::sse2:
      sse2::convolve_block(padded_kernel, kernel_length, padded_block, destination,
                           destination_stride, pixel_count, divisors);
      return;
#endif
    default:
      scalar::convolve_block(padded_kernel, kernel_length, padded_block, destination,
                             destination_stride, pixel_count, divisors);
  }
}

void widen_bytes(kernel_set set, const uint8_t* bytes, double* values, size_t count) {
  if (set == kernel_set::avx2 || set == kernel_set::avx512) {
    avx2::widen_bytes(bytes, values, count);
    return;
  }
  // Serves sse2 and plain alike; a double holds each byte value exactly, so the sets agree.
  for (size_t i = 0; i < count; ++i) values[i] = static_cast<double>(bytes[i]);
}

void gather_strip_rows(kernel_set set, const uint8_t* const* rows, size_t width, double* strip) {
  if (set == kernel_set::avx2 || set == kernel_set::avx512) {
    avx2::gather_strip_rows(rows, width, strip);
    return;
  }
  for (size_t x = 0; x < width; ++x)
    for (int i = 0; i < strip_lanes; ++i) strip[x * strip_lanes + i] = static_cast<double>(rows[i][x]);
}

// row_count may be at most strip_lanes, since the AVX2 version transposes 8 lanes at a time; a
// smaller count leaves the remaining lanes uncopied.
void scatter_strip_rows(kernel_set set, const uint8_t* bytes, size_t width, uint8_t* const* rows,
                        int row_count) {
  if (set == kernel_set::avx2 || set == kernel_set::avx512) {
    avx2::scatter_strip_rows(bytes, width, rows, row_count);
    return;
  }
  for (int l = 0; l < row_count; ++l)
    for (size_t x = 0; x < width; ++x) rows[l][x] = bytes[x * block_lanes + l];
}

// Reads block_lanes bytes from each scanline, so that many must exist there. Writes only positions
// first_position to first_position + rows - 1; the zeros around them are the caller's to set.
void gather_full_block(kernel_set set, const uint8_t* bits, size_t pitch, size_t rows,
                       double* block, size_t padded_count, size_t first_position) {
  if (set == kernel_set::avx2 || set == kernel_set::avx512) {
    avx2::gather_full_block(bits, pitch, rows, block, padded_count, first_position);
    return;
  }
  for (size_t y = 0; y < rows; ++y)
    for (size_t l = 0; l < block_lanes; ++l)
      *block_element(block, padded_count, first_position + y, l) =
          static_cast<double>(bits[y * pitch + l]);
}

}  // namespace line_kernels
