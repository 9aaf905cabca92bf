// SSE2 versions of the fast line arithmetic: the baseline of every x86-64
// CPU, and so the path of those without AVX2. Each lane of a two-double
// vector holds one output's running sum, added in increasing tap order;
// every product and every sum is its own instruction (SSE2 has no fused
// multiply-add), so every lane rounds exactly as the reference does.
#if defined(__clang__)
#pragma STDC FP_CONTRACT OFF
#endif

#include "blur/simd/line_kernels_sse2.h"

#include "blur/simd/line_kernels.h"

#if defined(__SSE2__)
#include <emmintrin.h>

#include <cmath>

namespace line_kernels {
namespace sse2 {
namespace {

// No tap and no byte is negative, so no sum or quotient is: truncation
// toward zero is then the floor the reference takes.
__m128i truncated_pair(__m128d value) { return _mm_cvttpd_epi32(value); }

// Four pairs of quotients (each in 0..255) as eight bytes.
void store_eight(const __m128d* sums, uint8_t* out) {
  const __m128i low = _mm_unpacklo_epi64(truncated_pair(sums[0]), truncated_pair(sums[1]));
  const __m128i high = _mm_unpacklo_epi64(truncated_pair(sums[2]), truncated_pair(sums[3]));
  const __m128i words = _mm_packs_epi32(low, high);
  _mm_storel_epi64(reinterpret_cast<__m128i*>(out), _mm_packus_epi16(words, words));
}

// Two pairs of quotients (each in 0..255) as four bytes.
void store_four(__m128d low, __m128d high, uint8_t* out) {
  const __m128i four = _mm_unpacklo_epi64(truncated_pair(low), truncated_pair(high));
  const __m128i words = _mm_packs_epi32(four, four);
  const int bytes = _mm_cvtsi128_si32(_mm_packus_epi16(words, words));
  for (int k = 0; k < 4; ++k) out[k] = static_cast<uint8_t>(bytes >> (8 * k));
}

// Eight int32 values in 0..65535 as 16-bit samples: SSE2 packs with signed
// saturation only, so the values are moved into the signed range first and
// back after (the exclusive or adds 32768 to each 16-bit word), exactly.
__m128i sample_words(__m128i low, __m128i high) {
  const __m128i bias = _mm_set1_epi32(32768);
  const __m128i packed = _mm_packs_epi32(_mm_sub_epi32(low, bias), _mm_sub_epi32(high, bias));
  return _mm_xor_si128(packed, _mm_set1_epi16(static_cast<short>(0x8000)));
}

// Four pairs of quotients (each in 0..65535) as eight samples.
void store_eight(const __m128d* sums, uint16_t* out) {
  const __m128i low = _mm_unpacklo_epi64(truncated_pair(sums[0]), truncated_pair(sums[1]));
  const __m128i high = _mm_unpacklo_epi64(truncated_pair(sums[2]), truncated_pair(sums[3]));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), sample_words(low, high));
}

// Two pairs of quotients (each in 0..65535) as four samples.
void store_four(__m128d low, __m128d high, uint16_t* out) {
  const __m128i four = _mm_unpacklo_epi64(truncated_pair(low), truncated_pair(high));
  _mm_storel_epi64(reinterpret_cast<__m128i*>(out), sample_words(four, four));
}

bool all_ones(const double* divisors, int64_t first, int64_t last) {
  for (int64_t r = first; r <= last; ++r)
    if (divisors[r] != 1.0) return false;
  return true;
}

}  // namespace

template <typename Sample>
void convolve_padded_line(const double* kernel, int32_t kernel_length, const double* padded,
                          Sample* destination, int32_t pixel_count, int32_t bytes_per_pixel,
                          const double* divisors) {
  // Eight vectors of two sums: enough independent additions in flight to
  // cover each addition's latency on both adders.
  constexpr int32_t vectors = 8;
  constexpr int32_t run = vectors * 2;
  const int64_t count = static_cast<int64_t>(pixel_count) * bytes_per_pixel;
  const int64_t step = bytes_per_pixel;
  int64_t q = 0;
  for (; q + run <= count; q += run) {
    __m128d sums[vectors];
    for (int32_t v = 0; v < vectors; ++v) sums[v] = _mm_setzero_pd();
    const double* source = padded + q;
    for (int32_t t = 0; t < kernel_length; ++t, source += step) {
      const __m128d tap = _mm_load1_pd(kernel + t);
      for (int32_t v = 0; v < vectors; ++v)
        sums[v] = _mm_add_pd(sums[v], _mm_mul_pd(_mm_loadu_pd(source + 2 * v), tap));
    }
    if (!all_ones(divisors, q / bytes_per_pixel, (q + run - 1) / bytes_per_pixel)) {
      for (int32_t v = 0; v < vectors; ++v) {
        const __m128d divisor = _mm_set_pd(divisors[(q + 2 * v + 1) / bytes_per_pixel],
                                           divisors[(q + 2 * v) / bytes_per_pixel]);
        sums[v] = _mm_div_pd(sums[v], divisor);
      }
    }
    store_eight(sums, destination + q);
    store_eight(sums + 4, destination + q + 8);
  }
  for (; q < count; ++q) {
    double sum = 0.0;
    for (int32_t t = 0; t < kernel_length; ++t) {
      const double term = padded[q + t * step] * kernel[t];
      sum += term;
    }
    destination[q] = floor_to_sample<Sample>(sum / divisors[q / bytes_per_pixel]);
  }
}

namespace {

// Four neighbouring positions of four lanes of a strip at once: each loaded
// pair of values serves all four positions (with the four taps that pair it
// with them). `taps` is the kernel with kernel_padding zero taps on either
// side: a position meets them before its first and after its last real tap,
// where they add +0.0, which changes no sum.
template <typename Sample>
void convolve_half_strip(const double* padded_kernel, int32_t kernel_length, const double* strip,
                         Sample* destination, ptrdiff_t destination_stride, int32_t pixel_count,
                         const double* divisors) {
  constexpr int32_t positions = 4;
  int32_t r = 0;
  for (; r + positions <= pixel_count; r += positions) {
    __m128d sums[positions][2];
    for (int32_t i = 0; i < positions; ++i) sums[i][0] = sums[i][1] = _mm_setzero_pd();
    const double* row = strip + static_cast<size_t>(r) * strip_lanes;
    const int32_t span = kernel_length + positions - 1;
    for (int32_t p = 0; p < span; ++p, row += strip_lanes) {
      const __m128d low = _mm_load_pd(row);
      const __m128d high = _mm_load_pd(row + 2);
      // Position r + i pairs this row with tap p - i.
      const double* taps = padded_kernel + p + positions - 1;
      for (int32_t i = 0; i < positions; ++i) {
        const __m128d tap = _mm_load1_pd(taps - i);
        sums[i][0] = _mm_add_pd(sums[i][0], _mm_mul_pd(low, tap));
        sums[i][1] = _mm_add_pd(sums[i][1], _mm_mul_pd(high, tap));
      }
    }
    for (int32_t i = 0; i < positions; ++i) {
      if (divisors[r + i] != 1.0) {
        const __m128d divisor = _mm_load1_pd(divisors + r + i);
        sums[i][0] = _mm_div_pd(sums[i][0], divisor);
        sums[i][1] = _mm_div_pd(sums[i][1], divisor);
      }
      store_four(sums[i][0], sums[i][1],
                 byte_offset(destination, static_cast<ptrdiff_t>(r + i) * destination_stride));
    }
  }
  for (; r < pixel_count; ++r) {
    __m128d low_sum = _mm_setzero_pd();
    __m128d high_sum = _mm_setzero_pd();
    const double* row = strip + static_cast<size_t>(r) * strip_lanes;
    for (int32_t t = 0; t < kernel_length; ++t, row += strip_lanes) {
      const __m128d tap = _mm_load1_pd(padded_kernel + kernel_padding + t);
      low_sum = _mm_add_pd(low_sum, _mm_mul_pd(_mm_load_pd(row), tap));
      high_sum = _mm_add_pd(high_sum, _mm_mul_pd(_mm_load_pd(row + 2), tap));
    }
    const __m128d divisor = _mm_load1_pd(divisors + r);
    low_sum = _mm_div_pd(low_sum, divisor);
    high_sum = _mm_div_pd(high_sum, divisor);
    store_four(low_sum, high_sum,
               byte_offset(destination, static_cast<ptrdiff_t>(r) * destination_stride));
  }
}

// Four positions' sums of four lanes (two vectors) each.
using position_sums = __m128d[4][2];

inline void start_position(position_sums& sums, int i, const double* row, __m128d tap) {
  sums[i][0] = _mm_mul_pd(_mm_load_pd(row), tap);
  sums[i][1] = _mm_mul_pd(_mm_load_pd(row + 2), tap);
}

inline void add_to_position(position_sums& sums, int i, const double* row, __m128d tap) {
  sums[i][0] = _mm_add_pd(sums[i][0], _mm_mul_pd(_mm_load_pd(row), tap));
  sums[i][1] = _mm_add_pd(sums[i][1], _mm_mul_pd(_mm_load_pd(row + 2), tap));
}

// The same sums as convolve_half_strip for kernels of 5 taps or more,
// without the zero taps: position r + i meets row r + p with tap p - i only
// where that tap exists. The first product starts each sum (0.0 + x is x for
// every product here, none being negative). In the rows that serve all four
// positions, each row's taps are the previous row's shifted by one, so one
// new tap is loaded per row.
template <typename Sample>
void convolve_half_strip_exact(const double* padded_kernel, int32_t kernel_length,
                               const double* strip, Sample* destination,
                               ptrdiff_t destination_stride, int32_t pixel_count,
                               const double* divisors) {
  constexpr int32_t positions = 4;
  const double* k = padded_kernel + kernel_padding;
  const int32_t last = kernel_length - 1;
  int32_t r = 0;
  for (; r + positions <= pixel_count; r += positions) {
    position_sums sums;
    const double* row = strip + static_cast<size_t>(r) * strip_lanes;
    const __m128d k0 = _mm_load1_pd(k);
    const __m128d k1 = _mm_load1_pd(k + 1);
    const __m128d k2 = _mm_load1_pd(k + 2);
    const __m128d k3 = _mm_load1_pd(k + 3);
    start_position(sums, 0, row, k0);
    row += strip_lanes;
    add_to_position(sums, 0, row, k1);
    start_position(sums, 1, row, k0);
    row += strip_lanes;
    add_to_position(sums, 0, row, k2);
    add_to_position(sums, 1, row, k1);
    start_position(sums, 2, row, k0);
    row += strip_lanes;
    add_to_position(sums, 0, row, k3);
    add_to_position(sums, 1, row, k2);
    add_to_position(sums, 2, row, k1);
    start_position(sums, 3, row, k0);
    row += strip_lanes;
    __m128d t1 = k3;
    __m128d t2 = k2;
    __m128d t3 = k1;
    for (int32_t p = 4; p < kernel_length; ++p, row += strip_lanes) {
      const __m128d t0 = _mm_load1_pd(k + p);
      const __m128d low = _mm_load_pd(row);
      const __m128d high = _mm_load_pd(row + 2);
      sums[0][0] = _mm_add_pd(sums[0][0], _mm_mul_pd(low, t0));
      sums[0][1] = _mm_add_pd(sums[0][1], _mm_mul_pd(high, t0));
      sums[1][0] = _mm_add_pd(sums[1][0], _mm_mul_pd(low, t1));
      sums[1][1] = _mm_add_pd(sums[1][1], _mm_mul_pd(high, t1));
      sums[2][0] = _mm_add_pd(sums[2][0], _mm_mul_pd(low, t2));
      sums[2][1] = _mm_add_pd(sums[2][1], _mm_mul_pd(high, t2));
      sums[3][0] = _mm_add_pd(sums[3][0], _mm_mul_pd(low, t3));
      sums[3][1] = _mm_add_pd(sums[3][1], _mm_mul_pd(high, t3));
      t3 = t2;
      t2 = t1;
      t1 = t0;
    }
    // Rows K .. K+2: positions 1..3 take their last taps.
    const __m128d l0 = _mm_load1_pd(k + last);
    const __m128d l1 = _mm_load1_pd(k + last - 1);
    add_to_position(sums, 1, row, l0);
    add_to_position(sums, 2, row, l1);
    add_to_position(sums, 3, row, _mm_load1_pd(k + last - 2));
    row += strip_lanes;
    add_to_position(sums, 2, row, l0);
    add_to_position(sums, 3, row, l1);
    row += strip_lanes;
    add_to_position(sums, 3, row, l0);

    for (int32_t i = 0; i < positions; ++i) {
      if (divisors[r + i] != 1.0) {
        const __m128d divisor = _mm_load1_pd(divisors + r + i);
        sums[i][0] = _mm_div_pd(sums[i][0], divisor);
        sums[i][1] = _mm_div_pd(sums[i][1], divisor);
      }
      store_four(sums[i][0], sums[i][1],
                 byte_offset(destination, static_cast<ptrdiff_t>(r + i) * destination_stride));
    }
  }
  if (r < pixel_count)
    convolve_half_strip(padded_kernel, kernel_length, strip + static_cast<size_t>(r) * strip_lanes,
                        byte_offset(destination, static_cast<ptrdiff_t>(r) * destination_stride),
                        destination_stride, pixel_count - r, divisors + r);
}

}  // namespace

template <typename Sample>
void convolve_block(const double* padded_kernel, int32_t kernel_length, const double* padded_block,
                    Sample* destination, ptrdiff_t destination_stride, int32_t pixel_count,
                    const double* divisors) {
  static_assert(kernel_padding == 3, "four positions at a time need three zero taps");
  const size_t padded_count = static_cast<size_t>(pixel_count) + 2 * (kernel_length / 2);
  for (int32_t strip = 0; strip < strips; ++strip)
    for (int32_t half = 0; half < 2; ++half) {
      const double* values = padded_block + strip * padded_count * strip_lanes + 4 * half;
      Sample* out = destination + strip * strip_lanes + 4 * half;
      if (kernel_length >= 5) {
        convolve_half_strip_exact(padded_kernel, kernel_length, values, out, destination_stride,
                                  pixel_count, divisors);
      } else {
        convolve_half_strip(padded_kernel, kernel_length, values, out, destination_stride,
                            pixel_count, divisors);
      }
    }
}

template void convolve_padded_line(const double*, int32_t, const double*, uint8_t*, int32_t,
                                   int32_t, const double*);
template void convolve_padded_line(const double*, int32_t, const double*, uint16_t*, int32_t,
                                   int32_t, const double*);
template void convolve_block(const double*, int32_t, const double*, uint8_t*, ptrdiff_t, int32_t,
                             const double*);
template void convolve_block(const double*, int32_t, const double*, uint16_t*, ptrdiff_t, int32_t,
                             const double*);

}  // namespace sse2
}  // namespace line_kernels

#endif  // __SSE2__
