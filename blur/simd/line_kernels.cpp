// Picks the AVX2, the SSE2 or the plain version of each line operation at
// run time, so one x86-64 build runs everywhere and is fast where AVX2
// exists.
#include <atomic>

#include "blur/gaussian_blur.h"
#include "blur/simd/line_kernels.h"

namespace line_kernels {
namespace {

bool cpu_has_avx2() {
#if defined(__x86_64__) || defined(__i386__)
  // Also checks that the OS saves the AVX registers.
  return __builtin_cpu_supports("avx2");
#else
  return false;
#endif
}

std::atomic<kernel_set> widest_allowed{kernel_set::avx2};

kernel_set widest_present() {
#if defined(__x86_64__) || defined(__i386__)
  if (cpu_has_avx2()) return kernel_set::avx2;
#endif
#if defined(__SSE2__)
  return kernel_set::sse2;
#else
  return kernel_set::plain;
#endif
}

}  // namespace

kernel_set active_kernel_set() {
  static const kernel_set present = widest_present();
  const kernel_set allowed = widest_allowed.load(std::memory_order_relaxed);
  return static_cast<int>(present) > static_cast<int>(allowed) ? present : allowed;
}

bool use_avx2() { return active_kernel_set() == kernel_set::avx2; }

void allow_kernel_sets_up_to(kernel_set widest) {
  widest_allowed.store(widest, std::memory_order_relaxed);
}

void convolve_padded_line(const double* kernel, int32_t kernel_length, const double* padded,
                          uint8_t* destination, int32_t pixel_count, int32_t bytes_per_pixel,
                          const double* divisors) {
  switch (active_kernel_set()) {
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
    default:
      scalar::convolve_padded_line(kernel, kernel_length, padded, destination, pixel_count,
                                   bytes_per_pixel, divisors);
  }
}

void convolve_block(const double* padded_kernel, int32_t kernel_length,
                    const double* padded_block, uint8_t* destination,
                    size_t destination_stride, int32_t pixel_count, const double* divisors) {
  switch (active_kernel_set()) {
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

void widen_bytes(const uint8_t* bytes, double* values, size_t count) {
  if (use_avx2()) {
    avx2::widen_bytes(bytes, values, count);
    return;
  }
  for (size_t i = 0; i < count; ++i) values[i] = static_cast<double>(bytes[i]);
}

void gather_strip_rows(const uint8_t* const* rows, size_t width, double* strip) {
  if (use_avx2()) {
    avx2::gather_strip_rows(rows, width, strip);
    return;
  }
  for (size_t x = 0; x < width; ++x)
    for (int i = 0; i < strip_lanes; ++i) strip[x * strip_lanes + i] = static_cast<double>(rows[i][x]);
}

void scatter_strip_rows(const uint8_t* bytes, size_t width, uint8_t* const* rows, int row_count) {
  if (use_avx2()) {
    avx2::scatter_strip_rows(bytes, width, rows, row_count);
    return;
  }
  for (int l = 0; l < row_count; ++l)
    for (size_t x = 0; x < width; ++x) rows[l][x] = bytes[x * block_lanes + l];
}

void gather_full_block(const uint8_t* bits, size_t pitch, size_t rows, double* block,
                       size_t padded_count, size_t first_position) {
  if (use_avx2()) {
    avx2::gather_full_block(bits, pitch, rows, block, padded_count, first_position);
    return;
  }
  for (size_t y = 0; y < rows; ++y)
    for (size_t l = 0; l < block_lanes; ++l)
      *block_element(block, padded_count, first_position + y, l) =
          static_cast<double>(bits[y * pitch + l]);
}

}  // namespace line_kernels

void set_vector_path_enabled(bool enabled) {
  line_kernels::allow_kernel_sets_up_to(enabled ? line_kernels::kernel_set::avx2
                                                : line_kernels::kernel_set::sse2);
}

bool vector_path_in_use() { return line_kernels::use_avx2(); }
