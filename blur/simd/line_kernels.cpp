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

// With 5 taps and 10 pixels, pixel 0 uses taps 2..4 and is divided by their sum, pixels 2..7 get
// 1.0, and pixel 8 uses taps 0..3. A full window gets the literal 1.0 rather than its summed taps,
// whose rounding could miss 1.0 slightly; the AVX2 code also compares with exactly 1.0 to skip
// divisions.
void fill_divisors(const double* kernel, int32_t kernel_length, int32_t pixel_count,
                   double* divisors) {
  for (int32_t r = 0; r < pixel_count; ++r) {
    const line_window window = window_of(kernel_length, pixel_count, r);
    divisors[r] = is_full(window, kernel_length) ? 1.0 : window_divisor(kernel, window);
  }
}

// Takes the bare kernel, whereas convolve_block takes the one with zeros around it; swapping the
// two would shift every tap by kernel_padding.
template <typename Sample>
void convolve_padded_line(kernel_set set, const double* kernel, int32_t kernel_length,
                          const double* padded, Sample* destination, int32_t pixel_count,
                          int32_t bytes_per_pixel, const double* divisors) {
  switch (set) {
    // Sharing this branch relies on avx512 being reported only where the CPU has AVX2 as well, as
    // widest_present checks.
    case kernel_set::avx512:
    case kernel_set::avx2:
      avx2::convolve_padded_line(kernel, kernel_length, padded, destination, pixel_count,
                                 bytes_per_pixel, divisors);
      return;
#if defined(__SSE2__)
    // Where the compiler has no SSE2 this case disappears and the set falls to the scalar version,
    // which gives the same bytes.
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

// padded_kernel points at the first padding zero, not at the first tap. The AVX2 version reads the
// block with aligned loads, so a block that is not 32-byte aligned would fault there.
template <typename Sample>
void convolve_block(kernel_set set, const double* padded_kernel, int32_t kernel_length,
                    const double* padded_block, Sample* destination, ptrdiff_t destination_stride,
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

// The template bodies are in this source file, so other files can link only to the instantiations
// listed here. A further sample type needs its own pair.
template void convolve_padded_line(kernel_set, const double*, int32_t, const double*, uint8_t*,
                                   int32_t, int32_t, const double*);
template void convolve_padded_line(kernel_set, const double*, int32_t, const double*, uint16_t*,
                                   int32_t, int32_t, const double*);
template void convolve_block(kernel_set, const double*, int32_t, const double*, uint8_t*,
                             ptrdiff_t, int32_t, const double*);
template void convolve_block(kernel_set, const double*, int32_t, const double*, uint16_t*,
                             ptrdiff_t, int32_t, const double*);

namespace {

// True for the sets whose gathering, scattering and widening run in AVX2; sse2 and plain both use
// the loops below.
bool moves_in_avx2(kernel_set set) { return set == kernel_set::avx2 || set == kernel_set::avx512; }

template <typename Sample>
void plain_widen(const Sample* samples, double* values, size_t count) {
  for (size_t i = 0; i < count; ++i) values[i] = static_cast<double>(samples[i]);
}

// Turns eight rows into position-major order: sample 3 of row 2 lands at strip[3 * 8 + 2], that is
// strip[26]. All eight row pointers are read, so each must be valid for width samples.
template <typename Sample>
void plain_gather_strip_rows(const Sample* const* rows, size_t width, double* strip) {
  for (size_t x = 0; x < width; ++x)
    for (int i = 0; i < strip_lanes; ++i) strip[x * strip_lanes + i] = static_cast<double>(rows[i][x]);
}

// The step is block_lanes, not strip_lanes, because the output holds all four strips side by side:
// position 2 of lane 5 is samples[69]. row_count may be at most 8, the lanes of one strip.
template <typename Sample>
void plain_scatter_strip_rows(const Sample* samples, size_t width, Sample* const* rows,
                              int row_count) {
  for (int l = 0; l < row_count; ++l)
    for (size_t x = 0; x < width; ++x) rows[l][x] = samples[x * block_lanes + l];
}

// Scanline y becomes position first_position + y in all 32 lanes. With 100 positions per strip,
// lane 10 at position 4 is element 1 * 800 + 4 * 8 + 2 = 834. Positions outside the given rows
// stay untouched, so the caller has to zero the padding.
template <typename Sample>
void plain_gather_full_block(const Sample* bits, ptrdiff_t pitch, size_t rows, double* block,
                             size_t padded_count, size_t first_position) {
  for (size_t y = 0; y < rows; ++y) {
    // The pitch counts bytes, so plain pointer arithmetic on 16-bit samples would step twice too
    // far. The signed product also allows a negative pitch.
    const Sample* row = byte_offset(bits, static_cast<ptrdiff_t>(y) * pitch);
    for (size_t l = 0; l < block_lanes; ++l)
      *block_element(block, padded_count, first_position + y, l) = static_cast<double>(row[l]);
  }
}

}  // namespace

// Any count will do, zero included: the AVX2 version handles 16, then 8, then single samples, and
// needs no alignment.
void widen_samples(kernel_set set, const uint8_t* samples, double* values, size_t count) {
  if (moves_in_avx2(set)) return avx2::widen_samples(samples, values, count);
  plain_widen(samples, values, count);
}

// A double holds every 16-bit value exactly, so widening adds no rounding to the sums.
void widen_samples(kernel_set set, const uint16_t* samples, double* values, size_t count) {
  if (moves_in_avx2(set)) return avx2::widen_samples(samples, values, count);
  plain_widen(samples, values, count);
}

void gather_strip_rows(kernel_set set, const uint8_t* const* rows, size_t width, double* strip) {
  if (moves_in_avx2(set)) return avx2::gather_strip_rows(rows, width, strip);
  plain_gather_strip_rows(rows, width, strip);
}

void gather_strip_rows(kernel_set set, const uint16_t* const* rows, size_t width, double* strip) {
  if (moves_in_avx2(set)) return avx2::gather_strip_rows(rows, width, strip);
  plain_gather_strip_rows(rows, width, strip);
}

// samples must already point at the strip's first lane; the row pass adds s * strip_lanes for
// strip s.
void scatter_strip_rows(kernel_set set, const uint8_t* samples, size_t width,
                        uint8_t* const* rows, int row_count) {
  if (moves_in_avx2(set)) return avx2::scatter_strip_rows(samples, width, rows, row_count);
  plain_scatter_strip_rows(samples, width, rows, row_count);
}

void scatter_strip_rows(kernel_set set, const uint16_t* samples, size_t width,
                        uint16_t* const* rows, int row_count) {
  if (moves_in_avx2(set)) return avx2::scatter_strip_rows(samples, width, rows, row_count);
  plain_scatter_strip_rows(samples, width, rows, row_count);
}

// Reads a full 32 samples from every scanline whatever the image width, so a narrower remainder at
// the right edge must not come through here.
void gather_full_block(kernel_set set, const uint8_t* bits, ptrdiff_t pitch, size_t rows,
                       double* block, size_t padded_count, size_t first_position) {
  if (moves_in_avx2(set))
    return avx2::gather_full_block(bits, pitch, rows, block, padded_count, first_position);
  plain_gather_full_block(bits, pitch, rows, block, padded_count, first_position);
}

// Here 32 samples are 64 bytes of each scanline, while pitch still counts bytes.
void gather_full_block(kernel_set set, const uint16_t* bits, ptrdiff_t pitch, size_t rows,
                       double* block, size_t padded_count, size_t first_position) {
  if (moves_in_avx2(set))
    return avx2::gather_full_block(bits, pitch, rows, block, padded_count, first_position);
  plain_gather_full_block(bits, pitch, rows, block, padded_count, first_position);
}

}  // namespace line_kernels
