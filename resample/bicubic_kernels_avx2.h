// The inner loops of bicubic_kernels.h as AVX2 code, giving the same bytes;
// for CPUs that have AVX2 only.
#pragma once

#include <cstddef>
#include <cstdint>

#include "resample/bicubic_kernels.h"

namespace bicubic_kernels {

void add_weighted_row_avx2(double* sums, const uint8_t* row, double weight, uint32_t width);

void filter_interleaved_rows_avx2(const double* lines, const uint32_t* firsts,
                                  const double* weights, size_t stride, uint32_t window,
                                  uint32_t out_width, uint8_t* const* out_rows);

}  // namespace bicubic_kernels
