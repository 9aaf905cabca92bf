// The plain versions of the line operations that have vector versions:
// groups of outputs summed side by side. Internal to blur/.
#pragma once

#include <cstddef>
#include <cstdint>

namespace line_kernels {
namespace scalar {
// Sample: uint8_t or uint16_t.
template <typename Sample>
void convolve_padded_line(const double* kernel, int32_t kernel_length, const double* padded,
                          Sample* destination, int32_t pixel_count, int32_t bytes_per_pixel,
                          const double* divisors);
template <typename Sample>
void convolve_block(const double* padded_kernel, int32_t kernel_length, const double* padded_block,
                    Sample* destination, ptrdiff_t destination_stride, int32_t pixel_count,
                    const double* divisors);
}  // namespace scalar
}  // namespace line_kernels
