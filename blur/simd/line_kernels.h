// The fast line arithmetic behind gaussian_blur, each operation in the
// version of the kernel set it is given (see kernel_set.h).
//
// Every output sample is the reference's: its sum starts at 0.0 and adds, in
// increasing tap order, each source value times its tap, every product and
// every sum rounded to double; a pixel whose window misses taps is divided by
// the sum of the taps it uses. Two facts let the sums run across neighbouring
// outputs at once without changing a bit:
//  - a line padded with zeros on both sides gives the same sums, because a
//    missing source pixel then adds 0.0 * tap = +0.0 and +0.0 + x == x;
//  - dividing a full window's sum by exactly 1.0 leaves it unchanged, so every
//    pixel can carry a divisor.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>

#include "blur/simd/kernel_set.h"

namespace line_kernels {

// Lines convolved side by side in a block: 32, one cache line of bytes per
// scanline of the bitmap in the column pass. The block stores them in four
// strips of 8 lanes; each strip holds its lanes' values position by position,
// 64 bytes per position, so that one strip's positions are consecutive cache
// lines (a stride of whole pages' fractions would crowd a few cache sets).
constexpr int32_t block_lanes = 32;
constexpr int32_t strip_lanes = 8;
constexpr int32_t strips = block_lanes / strip_lanes;

// Where padded position p of lane l lies in a block whose strips hold
// `padded_count` positions each.
inline double* block_element(double* block, size_t padded_count, size_t p, size_t l) {
  return block + (l / strip_lanes) * padded_count * strip_lanes + p * strip_lanes + l % strip_lanes;
}

// divisors[r] for r < pixel_count: 1.0 when pixel r's window holds all taps,
// else the sum of the taps it uses, added as the reference adds them.
void fill_divisors(const double* kernel, int32_t kernel_length, int32_t pixel_count,
                   double* divisors);

// The samples the blur works on are bytes (uint8_t) or 16-bit values
// (uint16_t); only the widening into doubles and the storing of floored
// results depend on which. Strides between scanlines count bytes, as a
// bitmap's pitch does, for samples of either size.
template <typename Sample>
inline Sample* byte_offset(Sample* samples, ptrdiff_t bytes) {
  return reinterpret_cast<Sample*>(reinterpret_cast<uint8_t*>(samples) + bytes);
}
template <typename Sample>
inline const Sample* byte_offset(const Sample* samples, ptrdiff_t bytes) {
  return reinterpret_cast<const Sample*>(reinterpret_cast<const uint8_t*>(samples) + bytes);
}

// A result rounded down. No tap and no sample is negative and the taps sum
// to 1, so the value lies within the samples' range.
template <typename Sample>
inline Sample floor_to_sample(double value) {
  return static_cast<Sample>(std::floor(value));
}

// One interleaved line. `padded` holds middle * bytes_per_pixel zeros, the
// line's pixel_count * bytes_per_pixel values as doubles, then as many zeros.
// Writes pixel_count * bytes_per_pixel samples to `destination`.
template <typename Sample>
void convolve_padded_line(kernel_set set, const double* kernel, int32_t kernel_length,
                          const double* padded, Sample* destination, int32_t pixel_count,
                          int32_t bytes_per_pixel, const double* divisors);

// Zero taps before and after the kernel that convolve_block is given.
constexpr int32_t kernel_padding = 3;

// block_lanes lines at once, laid out as block_element says with
// pixel_count + 2 * middle positions per strip: middle zeros, the line's
// values, middle zeros. The buffer is 32-byte aligned. `padded_kernel`
// is the kernel with kernel_padding zeros before and after it. Output
// position r of all block_lanes lines goes to the block_lanes samples from
// destination + r * destination_stride bytes on.
template <typename Sample>
void convolve_block(kernel_set set, const double* padded_kernel, int32_t kernel_length,
                    const double* padded_block, Sample* destination, ptrdiff_t destination_stride,
                    int32_t pixel_count, const double* divisors);

// Samples to doubles, exactly.
void widen_samples(kernel_set set, const uint8_t* samples, double* values, size_t count);
void widen_samples(kernel_set set, const uint16_t* samples, double* values, size_t count);

// The row pass's transposition for one-sample pixels: sample x of rows[i]
// (8 rows) to lane i of position x of `strip` (which points at the strip's
// first real position), and back from a block's output samples
// (position-major, 32 per position, starting at the strip's first lane) to
// the first row_count rows.
void gather_strip_rows(kernel_set set, const uint8_t* const* rows, size_t width, double* strip);
void gather_strip_rows(kernel_set set, const uint16_t* const* rows, size_t width, double* strip);
void scatter_strip_rows(kernel_set set, const uint8_t* samples, size_t width,
                        uint8_t* const* rows, int row_count);
void scatter_strip_rows(kernel_set set, const uint16_t* samples, size_t width,
                        uint16_t* const* rows, int row_count);

// The column pass's gather of a full block: block_lanes samples from each of
// `rows` scanlines `pitch` bytes apart into positions first_position onwards.
void gather_full_block(kernel_set set, const uint8_t* bits, ptrdiff_t pitch, size_t rows,
                       double* block, size_t padded_count, size_t first_position);
void gather_full_block(kernel_set set, const uint16_t* bits, ptrdiff_t pitch, size_t rows,
                       double* block, size_t padded_count, size_t first_position);

}  // namespace line_kernels
