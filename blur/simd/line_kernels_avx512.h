// The AVX-512 version of the block convolution; call it only where the CPU
// has AVX-512F. The other line operations of this set are the AVX2 ones.
// Internal to blur/.
#pragma once

#include <cstddef>
#include <cstdint>

namespace line_kernels {
namespace avx512 {
// Sample: uint8_t or uint16_t.
template <typename Sample>
void convolve_block(const double* padded_kernel, int32_t kernel_length, const double* padded_block,
                    Sample* destination, ptrdiff_t destination_stride, int32_t pixel_count,
                    const double* divisors);
}  // namespace avx512
}  // namespace line_kernels
