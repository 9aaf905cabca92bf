// The block convolution in AVX-512: one 8-lane strip position is one
// register, so a multiply or an add serves twice the outputs it does in
// AVX2. Each lane is still one output's running sum, each product and each
// sum its own rounded instruction in tap order (FMA exists on every AVX-512
// CPU, but contraction is off), so every lane rounds exactly as the
// reference does.
#if defined(__clang__)
#pragma STDC FP_CONTRACT OFF
#endif

#include "blur/simd/line_kernels_avx512.h"

#include <immintrin.h>

#include "blur/simd/line_kernels.h"
#include "blur/simd/line_kernels_avx2.h"

#define SHADEFIX_AVX512 __attribute__((target("avx512f")))

namespace line_kernels {
namespace {

// Neighbouring positions convolved at once, in two strips side by side:
// each loaded row serves all of them, and their sums are sixteen independent
// chains of additions, enough to keep both adders busy despite each
// addition's latency.
constexpr int32_t positions = 8;
// The ramps below are written out for eight positions.
static_assert(positions == 8);

// The shortest kernel the ramps below fit: row p < positions of a tile
// pairs position i <= p with tap p - i, which must exist.
constexpr int32_t shortest_kernel = positions;

// The taps are read from a table that holds each in a whole vector, 8
// copies: a multiply then takes its tap as a plain memory operand, where a
// broadcast would cost an instruction of its own and a register would be
// one of too few. The table sits on the stack, up to this many taps
// (52 KiB); longer kernels take the AVX2 version.
constexpr int32_t table_taps = 801;

// Divides by the position's divisor where its window misses taps, then
// stores the 8 bytes: no sum is negative, so truncation is the floor.
SHADEFIX_AVX512 inline void store_position(__m512d sum, const double* divisor, uint8_t* out) {
  if (*divisor != 1.0) sum = _mm512_div_pd(sum, _mm512_set1_pd(*divisor));
  // The zero-masked form: the plain one leaves GCC warning of an undefined
  // source vector that the full mask never reads.
  const __m256i ints = _mm512_maskz_cvttpd_epi32(0xFF, sum);
  const __m128i words =
      _mm_packs_epi32(_mm256_castsi256_si128(ints), _mm256_extracti128_si256(ints, 1));
  _mm_storel_epi64(reinterpret_cast<__m128i*>(out), _mm_packus_epi16(words, words));
}

// The same for 16-bit samples (each sum in 0..65535).
SHADEFIX_AVX512 inline void store_position(__m512d sum, const double* divisor, uint16_t* out) {
  if (*divisor != 1.0) sum = _mm512_div_pd(sum, _mm512_set1_pd(*divisor));
  const __m256i ints = _mm512_maskz_cvttpd_epi32(0xFF, sum);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out),
                   _mm_packus_epi32(_mm256_castsi256_si128(ints),
                                    _mm256_extracti128_si256(ints, 1)));
}

// A tile: `positions` neighbouring positions of S strips side by side
// (the strips' rows at the same positions meet the same taps, so that each
// tap loaded serves 8 * S outputs); sums[q][i] is position i of strip q.
// Rows are addressed in strip 0; strip q's lies `stride` doubles on. `taps`
// is the table: tap t at taps + 8 * t.
template <int32_t S>
using tile_sums = __m512d[S][positions];

// Row p of the tile's first `positions` rows: positions 0..p take it,
// position p as its first term (0.0 + x is x, no product being negative).
template <int32_t S, int32_t p>
SHADEFIX_AVX512 inline void head_row(tile_sums<S>& sums, const double* row, size_t stride,
                                     const double* taps) {
  for (int32_t q = 0; q < S; ++q) {
    const __m512d values = _mm512_loadu_pd(row + q * stride);
    for (int32_t i = 0; i < p; ++i)
      sums[q][i] =
          _mm512_add_pd(sums[q][i], _mm512_mul_pd(values, _mm512_load_pd(taps + (p - i) * 8)));
    sums[q][p] = _mm512_mul_pd(values, _mm512_load_pd(taps));
  }
}

// Row K - 1 + j of the tile's last positions - 1 rows: positions j.. take
// it with their last taps; `last` is the table's last tap.
template <int32_t S, int32_t j>
SHADEFIX_AVX512 inline void tail_row(tile_sums<S>& sums, const double* row, size_t stride,
                                     const double* last) {
  for (int32_t q = 0; q < S; ++q) {
    const __m512d values = _mm512_loadu_pd(row + q * stride);
    for (int32_t i = j; i < positions; ++i)
      sums[q][i] =
          _mm512_add_pd(sums[q][i], _mm512_mul_pd(values, _mm512_load_pd(last - (i - j) * 8)));
  }
}

// S 8-lane strips `stride` doubles apart: position r + i pairs row r + p
// with tap p - i where that tap exists, so the first positions and the last
// positions - 1 rows of a tile serve fewer positions; the rows between
// serve all. Strip q's output bytes go to destination + q * strip_lanes.
template <int32_t S, typename Sample>
SHADEFIX_AVX512 void convolve_strips(const double* taps, int32_t kernel_length, const double* strip,
                                     size_t stride, Sample* destination,
                                     ptrdiff_t destination_stride, int32_t pixel_count,
                                     const double* divisors) {
  const double* last = taps + (kernel_length - 1) * 8;
  int32_t r = 0;
  for (; r + positions <= pixel_count; r += positions) {
    tile_sums<S> sums;
    const double* row = strip + static_cast<size_t>(r) * strip_lanes;
    head_row<S, 0>(sums, row, stride, taps);
    head_row<S, 1>(sums, row + 1 * strip_lanes, stride, taps);
    head_row<S, 2>(sums, row + 2 * strip_lanes, stride, taps);
    head_row<S, 3>(sums, row + 3 * strip_lanes, stride, taps);
    head_row<S, 4>(sums, row + 4 * strip_lanes, stride, taps);
    head_row<S, 5>(sums, row + 5 * strip_lanes, stride, taps);
    head_row<S, 6>(sums, row + 6 * strip_lanes, stride, taps);
    head_row<S, 7>(sums, row + 7 * strip_lanes, stride, taps);
    row += positions * strip_lanes;
    for (int32_t p = positions; p < kernel_length; ++p, row += strip_lanes) {
      __m512d values[S];
      for (int32_t q = 0; q < S; ++q) values[q] = _mm512_loadu_pd(row + q * stride);
      for (int32_t i = 0; i < positions; ++i) {
        const __m512d tap = _mm512_load_pd(taps + (p - i) * 8);
        for (int32_t q = 0; q < S; ++q)
          sums[q][i] = _mm512_add_pd(sums[q][i], _mm512_mul_pd(values[q], tap));
      }
    }
    tail_row<S, 1>(sums, row, stride, last);
    tail_row<S, 2>(sums, row + 1 * strip_lanes, stride, last);
    tail_row<S, 3>(sums, row + 2 * strip_lanes, stride, last);
    tail_row<S, 4>(sums, row + 3 * strip_lanes, stride, last);
    tail_row<S, 5>(sums, row + 4 * strip_lanes, stride, last);
    tail_row<S, 6>(sums, row + 5 * strip_lanes, stride, last);
    tail_row<S, 7>(sums, row + 6 * strip_lanes, stride, last);
    for (int32_t i = 0; i < positions; ++i)
      for (int32_t q = 0; q < S; ++q)
        store_position(sums[q][i], divisors + r + i,
                       byte_offset(destination, (r + i) * destination_stride) + q * strip_lanes);
  }
  for (; r < pixel_count; ++r) {
    for (int32_t q = 0; q < S; ++q) {
      const double* row = strip + q * stride + static_cast<size_t>(r) * strip_lanes;
      __m512d sum = _mm512_mul_pd(_mm512_loadu_pd(row), _mm512_load_pd(taps));
      for (int32_t t = 1; t < kernel_length; ++t)
        sum = _mm512_add_pd(sum, _mm512_mul_pd(_mm512_loadu_pd(row + t * strip_lanes),
                                               _mm512_load_pd(taps + t * 8)));
      store_position(sum, divisors + r,
                     byte_offset(destination, r * destination_stride) + q * strip_lanes);
    }
  }
}

}  // namespace

namespace avx512 {

template <typename Sample>
SHADEFIX_AVX512 void convolve_block(const double* padded_kernel, int32_t kernel_length,
                                    const double* padded_block, Sample* destination,
                                    ptrdiff_t destination_stride, int32_t pixel_count,
                                    const double* divisors) {
  if (kernel_length < shortest_kernel || kernel_length > table_taps) {
    avx2::convolve_block(padded_kernel, kernel_length, padded_block, destination,
                         destination_stride, pixel_count, divisors);
    return;
  }
  alignas(64) double table[table_taps * 8];
  const double* taps = padded_kernel + kernel_padding;
  for (int32_t t = 0; t < kernel_length; ++t)
    _mm512_store_pd(table + t * 8, _mm512_set1_pd(taps[t]));
  const size_t padded_count = static_cast<size_t>(pixel_count) + 2 * (kernel_length / 2);
  const size_t stride = padded_count * strip_lanes;
  static_assert(strips % 2 == 0);
  for (int32_t strip = 0; strip < strips; strip += 2)
    convolve_strips<2>(table, kernel_length, padded_block + strip * stride, stride,
                       destination + strip * strip_lanes, destination_stride, pixel_count,
                       divisors);
}

// The instantiations carry the target too: without it they would be
// compiled for the baseline CPU.
template SHADEFIX_AVX512 void convolve_block(const double*, int32_t, const double*, uint8_t*,
                                             ptrdiff_t, int32_t, const double*);
template SHADEFIX_AVX512 void convolve_block(const double*, int32_t, const double*, uint16_t*,
                                             ptrdiff_t, int32_t, const double*);

}  // namespace avx512
}  // namespace line_kernels
