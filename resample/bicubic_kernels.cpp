/*
 * Adds weighted byte rows into column sums and filters four interleaved rows at once, in plain
 * loops whose order of additions fixes the rounding.
 */
#include "resample/bicubic_kernels.h"

namespace bicubic_kernels {

void add_weighted_row(double* sums, const uint8_t* row, double weight, uint32_t width) {
  for (uint32_t x = 0; x < width; ++x) sums[x] += weight * static_cast<double>(row[x]);
}

void filter_interleaved_rows(const double* lines, const uint32_t* firsts, const double* weights,
                             size_t stride, uint32_t window, uint32_t out_width,
                             uint8_t* const* out_rows) {
  for (uint32_t x = 0; x < out_width; ++x) {
    const double* w = weights + static_cast<size_t>(x) * stride;
    // Position i of lane l sits at i * lanes + l, so a first of 5 starts the window at lines[20].
    const double* p = lines + static_cast<size_t>(firsts[x]) * lanes;
    double value[lanes] = {0, 0, 0, 0};
    for (uint32_t i = 0; i < window; ++i)
      for (uint32_t l = 0; l < lanes; ++l) value[l] += w[i] * p[i * lanes + l];
    for (uint32_t l = 0; l < lanes; ++l) out_rows[l][x] = to_byte(value[l]);
  }
}

}  // namespace bicubic_kernels
