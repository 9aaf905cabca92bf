// The AVX2 versions of the line operations; call them only where the CPU
// has AVX2. Internal to blur/.
#pragma once

#include <cstddef>
#include <cstdint>

namespace line_kernels {
namespace avx2 {
// Sample: uint8_t or uint16_t.
template <typename Sample>
void convolve_padded_line(const double* kernel, int32_t kernel_length, const double* padded,
                          Sample* destination, int32_t pixel_count, int32_t bytes_per_pixel,
                          const double* divisors);
// The AVX-512 version hands its arguments here unchanged when the kernel has fewer than 8 or more
// than 801 taps, so both must agree on the layout. The taps start `kernel_padding` doubles into
// `padded_kernel`. The block holds its strips one after another, each with pixel_count + 2 *
// (kernel_length / 2) positions of `strip_lanes` doubles: 100 pixels under 9 taps take 108
// positions. `destination_stride` is in bytes even for 16-bit samples, and `divisors` has one
// entry per output position, 1.0 where no division is needed.
template <typename Sample>
void convolve_block(const double* padded_kernel, int32_t kernel_length, const double* padded_block,
                    Sample* destination, ptrdiff_t destination_stride, int32_t pixel_count,
                    const double* divisors);
void widen_samples(const uint8_t* samples, double* values, size_t count);
void widen_samples(const uint16_t* samples, double* values, size_t count);
void gather_strip_rows(const uint8_t* const* rows, size_t width, double* strip);
void gather_strip_rows(const uint16_t* const* rows, size_t width, double* strip);
void scatter_strip_rows(const uint8_t* bytes, size_t width, uint8_t* const* rows, int row_count);
void scatter_strip_rows(const uint16_t* samples, size_t width, uint16_t* const* rows,
                        int row_count);
void gather_full_block(const uint8_t* bits, ptrdiff_t pitch, size_t rows, double* block,
                       size_t padded_count, size_t first_position);
void gather_full_block(const uint16_t* bits, ptrdiff_t pitch, size_t rows, double* block,
                       size_t padded_count, size_t first_position);
}  // namespace avx2
}  // namespace line_kernels
