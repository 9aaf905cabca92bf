// The inner loops of the bicubic rescale as plain code (bicubic_kernels_avx2.h
// gives the same bytes): each lane is one pixel's sum, started at 0.0 and
// added to in increasing source order, every product and every sum rounded
// to double, then + 0.5, truncated and clamped to 0..255.
#pragma once

#include <cstddef>
#include <cstdint>

namespace bicubic_kernels {

// Rows filtered side by side along the row: the lanes of one vector.
constexpr uint32_t lanes = 4;

// sums[x] += weight * row[x] for x < width.
void add_weighted_row(double* sums, const uint8_t* row, double weight, uint32_t width);

// out_rows[l][x] = the byte of sum over i < window of weights[x * stride + i]
// * lines[(firsts[x] + i) * lanes + l], for x < out_width and every lane l.
// `lines` holds `lanes` source rows interleaved, position by position, as
// doubles, padded with zeros so that every window lies inside it.
void filter_interleaved_rows(const double* lines, const uint32_t* firsts, const double* weights,
                             size_t stride, uint32_t window, uint32_t out_width,
                             uint8_t* const* out_rows);

inline uint8_t to_byte(double value) {
  const auto rounded = static_cast<int>(value + 0.5);
  return static_cast<uint8_t>(rounded < 0 ? 0 : (rounded > 255 ? 255 : rounded));
}

}  // namespace bicubic_kernels
