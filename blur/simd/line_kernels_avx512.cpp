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

// Neighbouring positions convolved at once: each loaded row serves all of
// them, and their sums are eight independent chains of additions, enough to
// keep both adders busy despite each addition's latency.
constexpr int32_t positions = 8;
// The ramps below are written out for eight positions.
static_assert(positions == 8);

// The shortest kernel the ramps below fit: row p < positions of a tile
// pairs position i <= p with tap p - i, which must exist.
constexpr int32_t shortest_kernel = positions;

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

// Row p of the tile's first `positions` rows: positions 0..p take it,
// position p as its first term (0.0 + x is x, no product being negative).
template <int32_t p>
SHADEFIX_AVX512 inline void head_row(__m512d* sums, const double* row, const double* k) {
  const __m512d values = _mm512_loadu_pd(row);
  for (int32_t i = 0; i < p; ++i)
    sums[i] = _mm512_add_pd(sums[i], _mm512_mul_pd(values, _mm512_set1_pd(k[p - i])));
  sums[p] = _mm512_mul_pd(values, _mm512_set1_pd(k[0]));
}

// Row p + s of the rows that serve all positions, p a multiple of eight:
// its tap k[p + s] joins the ring, and position i takes tap p + s - i.
template <int32_t s>
SHADEFIX_AVX512 inline void middle_row(__m512d* sums, __m512d* ring, const double* row,
                                       const double* taps_from_p) {
  ring[s] = _mm512_set1_pd(taps_from_p[s]);
  const __m512d values = _mm512_loadu_pd(row);
  for (int32_t i = 0; i < positions; ++i)
    sums[i] = _mm512_add_pd(sums[i], _mm512_mul_pd(values, ring[(s - i + positions) % positions]));
}

// Row K - 1 + j of the tile's last positions - 1 rows: positions j.. take
// it with their last taps.
template <int32_t j>
SHADEFIX_AVX512 inline void tail_row(__m512d* sums, const double* row, const double* last) {
  const __m512d values = _mm512_loadu_pd(row);
  for (int32_t i = j; i < positions; ++i)
    sums[i] = _mm512_add_pd(sums[i], _mm512_mul_pd(values, _mm512_set1_pd(*(last - (i - j)))));
}

// One 8-lane strip: position r + i pairs row r + p with tap p - i where that
// tap exists, so the first positions and the last positions - 1 rows of a
// tile serve fewer positions. In the rows between, each row's taps are the previous row's
// shifted by one position, so one new tap is loaded per row.
SHADEFIX_AVX512 void convolve_strip(const double* k, int32_t kernel_length, const double* strip,
                                    uint8_t* destination, size_t destination_stride,
                                    int32_t pixel_count, const double* divisors) {
  const double* last = k + kernel_length - 1;
  int32_t r = 0;
  for (; r + positions <= pixel_count; r += positions) {
    __m512d sums[positions];
    const double* row = strip + static_cast<size_t>(r) * strip_lanes;
    head_row<0>(sums, row, k);
    head_row<1>(sums, row + 1 * strip_lanes, k);
    head_row<2>(sums, row + 2 * strip_lanes, k);
    head_row<3>(sums, row + 3 * strip_lanes, k);
    head_row<4>(sums, row + 4 * strip_lanes, k);
    head_row<5>(sums, row + 5 * strip_lanes, k);
    head_row<6>(sums, row + 6 * strip_lanes, k);
    head_row<7>(sums, row + 7 * strip_lanes, k);
    row += positions * strip_lanes;
    // ring[t % 8] holds tap t for the last eight taps loaded: position i's
    // tap at row p is ring[(p - i) % 8]. Eight rows at a time, so that
    // which register is which is fixed when compiled and no tap is moved.
    __m512d ring[positions];
    for (int32_t t = 1; t < positions; ++t) ring[t] = _mm512_set1_pd(k[t]);
    int32_t p = positions;
    for (; p + positions <= kernel_length; p += positions, row += positions * strip_lanes) {
      middle_row<0>(sums, ring, row, k + p);
      middle_row<1>(sums, ring, row + 1 * strip_lanes, k + p);
      middle_row<2>(sums, ring, row + 2 * strip_lanes, k + p);
      middle_row<3>(sums, ring, row + 3 * strip_lanes, k + p);
      middle_row<4>(sums, ring, row + 4 * strip_lanes, k + p);
      middle_row<5>(sums, ring, row + 5 * strip_lanes, k + p);
      middle_row<6>(sums, ring, row + 6 * strip_lanes, k + p);
      middle_row<7>(sums, ring, row + 7 * strip_lanes, k + p);
    }
    // The rows left, fewer than eight; p is still a multiple of eight.
    const int32_t left = kernel_length - p;
    if (left > 0) middle_row<0>(sums, ring, row, k + p);
    if (left > 1) middle_row<1>(sums, ring, row + 1 * strip_lanes, k + p);
    if (left > 2) middle_row<2>(sums, ring, row + 2 * strip_lanes, k + p);
    if (left > 3) middle_row<3>(sums, ring, row + 3 * strip_lanes, k + p);
    if (left > 4) middle_row<4>(sums, ring, row + 4 * strip_lanes, k + p);
    if (left > 5) middle_row<5>(sums, ring, row + 5 * strip_lanes, k + p);
    if (left > 6) middle_row<6>(sums, ring, row + 6 * strip_lanes, k + p);
    row += left * strip_lanes;
    tail_row<1>(sums, row, last);
    tail_row<2>(sums, row + 1 * strip_lanes, last);
    tail_row<3>(sums, row + 2 * strip_lanes, last);
    tail_row<4>(sums, row + 3 * strip_lanes, last);
    tail_row<5>(sums, row + 4 * strip_lanes, last);
    tail_row<6>(sums, row + 5 * strip_lanes, last);
    tail_row<7>(sums, row + 6 * strip_lanes, last);
    for (int32_t i = 0; i < positions; ++i)
      store_position(sums[i], divisors + r + i, destination + (r + i) * destination_stride);
  }
  for (; r < pixel_count; ++r) {
    const double* row = strip + static_cast<size_t>(r) * strip_lanes;
    __m512d sum = _mm512_mul_pd(_mm512_loadu_pd(row), _mm512_set1_pd(k[0]));
    for (int32_t t = 1; t < kernel_length; ++t)
      sum = _mm512_add_pd(sum, _mm512_mul_pd(_mm512_loadu_pd(row + t * strip_lanes),
                                             _mm512_set1_pd(k[t])));
    store_position(sum, divisors + r, destination + r * destination_stride);
  }
}

}  // namespace

namespace avx512 {

SHADEFIX_AVX512 void convolve_block(const double* padded_kernel, int32_t kernel_length,
                                    const double* padded_block, uint8_t* destination,
                                    size_t destination_stride, int32_t pixel_count,
                                    const double* divisors) {
  if (kernel_length < shortest_kernel) {
    avx2::convolve_block(padded_kernel, kernel_length, padded_block, destination,
                         destination_stride, pixel_count, divisors);
    return;
  }
  const size_t padded_count = static_cast<size_t>(pixel_count) + 2 * (kernel_length / 2);
  for (int32_t strip = 0; strip < strips; ++strip)
    convolve_strip(padded_kernel + kernel_padding, kernel_length,
                   padded_block + strip * padded_count * strip_lanes,
                   destination + strip * strip_lanes, destination_stride, pixel_count, divisors);
}

}  // namespace avx512
}  // namespace line_kernels
