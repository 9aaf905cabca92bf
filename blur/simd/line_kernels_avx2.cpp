// AVX2 versions of the fast line arithmetic. Each vector lane holds one
// output's running sum; products and sums are separate mul and add
// instructions (the target enables AVX2 but not FMA, and contraction is off),
// so every lane rounds exactly as the reference does.
#if defined(__clang__)
#pragma STDC FP_CONTRACT OFF
#endif

#include "blur/simd/line_kernels_avx2.h"

#include <immintrin.h>

#include <cmath>
#include <cstring>

#include "blur/simd/line_kernels.h"

#define SHADEFIX_AVX2 __attribute__((target("avx2")))

namespace line_kernels {
namespace {

// Eight vectors of four sums: enough independent additions in flight to keep
// both adders of a core busy despite each addition's latency.
constexpr int32_t vectors = 8;
constexpr int32_t run = vectors * 4;

// No tap and no byte is negative, so no sum or quotient is: truncation
// toward zero is then the floor the reference takes, in one instruction.
SHADEFIX_AVX2 __m128i floor_to_int32(__m256d value) { return _mm256_cvttpd_epi32(value); }

// Floors 32 sums (each in 0..255) and stores them as 32 bytes.
SHADEFIX_AVX2 void store_run(const __m256d* sums, uint8_t* out) {
  __m128i bytes[2];
  for (int half = 0; half < 2; ++half) {
    const __m256d* s = sums + half * 4;
    const __m128i low = _mm_packs_epi32(floor_to_int32(s[0]), floor_to_int32(s[1]));
    const __m128i high = _mm_packs_epi32(floor_to_int32(s[2]), floor_to_int32(s[3]));
    bytes[half] = _mm_packus_epi16(low, high);
  }
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), bytes[0]);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16), bytes[1]);
}

// Floors 32 sums (each in 0..65535) and stores them as 32 samples.
SHADEFIX_AVX2 void store_run(const __m256d* sums, uint16_t* out) {
  for (int i = 0; i < 4; ++i) {
    const __m128i words =
        _mm_packus_epi32(floor_to_int32(sums[2 * i]), floor_to_int32(sums[2 * i + 1]));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 8 * i), words);
  }
}

template <typename Sample>
SHADEFIX_AVX2 void store_four(__m256d sums, Sample* out) {
  alignas(16) int32_t values[4];
  _mm_store_si128(reinterpret_cast<__m128i*>(values), floor_to_int32(sums));
  for (int i = 0; i < 4; ++i) out[i] = static_cast<Sample>(values[i]);
}

// Floors the sums of one position of an 8-lane strip and stores its 8
// samples.
SHADEFIX_AVX2 inline void store_eight(__m256d low, __m256d high, uint8_t* out) {
  const __m128i words = _mm_packs_epi32(floor_to_int32(low), floor_to_int32(high));
  _mm_storel_epi64(reinterpret_cast<__m128i*>(out), _mm_packus_epi16(words, words));
}

SHADEFIX_AVX2 inline void store_eight(__m256d low, __m256d high, uint16_t* out) {
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out),
                   _mm_packus_epi32(floor_to_int32(low), floor_to_int32(high)));
}

SHADEFIX_AVX2 __m256d lane_divisors(const double* divisors, int64_t q, int32_t bytes_per_pixel) {
  return _mm256_set_pd(divisors[(q + 3) / bytes_per_pixel], divisors[(q + 2) / bytes_per_pixel],
                       divisors[(q + 1) / bytes_per_pixel], divisors[q / bytes_per_pixel]);
}

// Whether divisors first..last are all 1.0, so that dividing can be skipped.
bool all_ones(const double* divisors, int64_t first, int64_t last) {
  for (int64_t r = first; r <= last; ++r)
    if (divisors[r] != 1.0) return false;
  return true;
}

// Transposes an 8 x 8 byte tile: in[i] holds row i in its low 8 bytes; out[k]
// holds columns 2k (low 8 bytes) and 2k + 1 (high 8 bytes).
SHADEFIX_AVX2 void transpose_8x8(const __m128i* in, __m128i* out) {
  const __m128i t0 = _mm_unpacklo_epi8(in[0], in[1]);
  const __m128i t1 = _mm_unpacklo_epi8(in[2], in[3]);
  const __m128i t2 = _mm_unpacklo_epi8(in[4], in[5]);
  const __m128i t3 = _mm_unpacklo_epi8(in[6], in[7]);
  const __m128i u0 = _mm_unpacklo_epi16(t0, t1);
  const __m128i u1 = _mm_unpackhi_epi16(t0, t1);
  const __m128i u2 = _mm_unpacklo_epi16(t2, t3);
  const __m128i u3 = _mm_unpackhi_epi16(t2, t3);
  out[0] = _mm_unpacklo_epi32(u0, u2);
  out[1] = _mm_unpackhi_epi32(u0, u2);
  out[2] = _mm_unpacklo_epi32(u1, u3);
  out[3] = _mm_unpackhi_epi32(u1, u3);
}

SHADEFIX_AVX2 void widen_16(__m128i chunk, double* values) {
  _mm256_storeu_pd(values, _mm256_cvtepi32_pd(_mm_cvtepu8_epi32(chunk)));
  _mm256_storeu_pd(values + 4, _mm256_cvtepi32_pd(_mm_cvtepu8_epi32(_mm_srli_si128(chunk, 4))));
  _mm256_storeu_pd(values + 8, _mm256_cvtepi32_pd(_mm_cvtepu8_epi32(_mm_srli_si128(chunk, 8))));
  _mm256_storeu_pd(values + 12, _mm256_cvtepi32_pd(_mm_cvtepu8_epi32(_mm_srli_si128(chunk, 12))));
}

}  // namespace

namespace avx2 {

SHADEFIX_AVX2 void gather_strip_rows(const uint8_t* const* rows, size_t width, double* strip) {
  size_t x = 0;
  for (; x + 8 <= width; x += 8) {
    __m128i tile[8];
    for (int i = 0; i < 8; ++i)
      tile[i] = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(rows[i] + x));
    __m128i columns[4];
    transpose_8x8(tile, columns);
    for (int k = 0; k < 4; ++k) widen_16(columns[k], strip + (x + 2 * k) * strip_lanes);
  }
  for (; x < width; ++x)
    for (int i = 0; i < 8; ++i) strip[x * strip_lanes + i] = static_cast<double>(rows[i][x]);
}

SHADEFIX_AVX2 void gather_full_block(const uint8_t* bits, ptrdiff_t pitch, size_t rows,
                                     double* block, size_t padded_count, size_t first_position) {
  const size_t strip_doubles = padded_count * strip_lanes;
  double* out = block + first_position * strip_lanes;
  for (size_t y = 0; y < rows; ++y, bits += pitch, out += strip_lanes) {
    const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bits));
    const __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bits + 16));
    _mm256_storeu_pd(out, _mm256_cvtepi32_pd(_mm_cvtepu8_epi32(low)));
    _mm256_storeu_pd(out + 4, _mm256_cvtepi32_pd(_mm_cvtepu8_epi32(_mm_srli_si128(low, 4))));
    double* second = out + strip_doubles;
    _mm256_storeu_pd(second, _mm256_cvtepi32_pd(_mm_cvtepu8_epi32(_mm_srli_si128(low, 8))));
    _mm256_storeu_pd(second + 4, _mm256_cvtepi32_pd(_mm_cvtepu8_epi32(_mm_srli_si128(low, 12))));
    double* third = out + 2 * strip_doubles;
    _mm256_storeu_pd(third, _mm256_cvtepi32_pd(_mm_cvtepu8_epi32(high)));
    _mm256_storeu_pd(third + 4, _mm256_cvtepi32_pd(_mm_cvtepu8_epi32(_mm_srli_si128(high, 4))));
    double* fourth = out + 3 * strip_doubles;
    _mm256_storeu_pd(fourth, _mm256_cvtepi32_pd(_mm_cvtepu8_epi32(_mm_srli_si128(high, 8))));
    _mm256_storeu_pd(fourth + 4, _mm256_cvtepi32_pd(_mm_cvtepu8_epi32(_mm_srli_si128(high, 12))));
  }
}

SHADEFIX_AVX2 void scatter_strip_rows(const uint8_t* bytes, size_t width, uint8_t* const* rows,
                                      int row_count) {
  size_t x = 0;
  for (; x + 8 <= width; x += 8) {
    __m128i tile[8];
    for (int i = 0; i < 8; ++i)
      tile[i] = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(bytes + (x + i) * block_lanes));
    __m128i lanes[4];
    transpose_8x8(tile, lanes);
    for (int l = 0; l < row_count; ++l) {
      const __m128i pair = lanes[l / 2];
      _mm_storel_epi64(reinterpret_cast<__m128i*>(rows[l] + x),
                       l % 2 == 0 ? pair : _mm_unpackhi_epi64(pair, pair));
    }
  }
  for (; x < width; ++x)
    for (int l = 0; l < row_count; ++l) rows[l][x] = bytes[x * block_lanes + l];
}

SHADEFIX_AVX2 void widen_samples(const uint8_t* bytes, double* values, size_t count) {
  size_t i = 0;
  for (; i + 16 <= count; i += 16)
    widen_16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + i)), values + i);
  for (; i + 8 <= count; i += 8) {
    const __m128i chunk = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(bytes + i));
    _mm256_storeu_pd(values + i, _mm256_cvtepi32_pd(_mm_cvtepu8_epi32(chunk)));
    _mm256_storeu_pd(values + i + 4, _mm256_cvtepi32_pd(_mm_cvtepu8_epi32(_mm_srli_si128(chunk, 4))));
  }
  for (; i < count; ++i) values[i] = static_cast<double>(bytes[i]);
}

// Eight 16-bit samples, the low and the high four, as doubles.
SHADEFIX_AVX2 inline void widen_eight(__m128i samples, double* low, double* high) {
  _mm256_storeu_pd(low, _mm256_cvtepi32_pd(_mm_cvtepu16_epi32(samples)));
  _mm256_storeu_pd(high, _mm256_cvtepi32_pd(_mm_cvtepu16_epi32(_mm_srli_si128(samples, 8))));
}

SHADEFIX_AVX2 void widen_samples(const uint16_t* samples, double* values, size_t count) {
  size_t i = 0;
  for (; i + 8 <= count; i += 8)
    widen_eight(_mm_loadu_si128(reinterpret_cast<const __m128i*>(samples + i)), values + i,
                values + i + 4);
  for (; i < count; ++i) values[i] = static_cast<double>(samples[i]);
}

// Transposes an 8 x 8 tile of 16-bit samples: in[i] holds row i, out[k]
// column k.
SHADEFIX_AVX2 void transpose_8x8_words(const __m128i* in, __m128i* out) {
  const __m128i a0 = _mm_unpacklo_epi16(in[0], in[1]);
  const __m128i a1 = _mm_unpackhi_epi16(in[0], in[1]);
  const __m128i a2 = _mm_unpacklo_epi16(in[2], in[3]);
  const __m128i a3 = _mm_unpackhi_epi16(in[2], in[3]);
  const __m128i a4 = _mm_unpacklo_epi16(in[4], in[5]);
  const __m128i a5 = _mm_unpackhi_epi16(in[4], in[5]);
  const __m128i a6 = _mm_unpacklo_epi16(in[6], in[7]);
  const __m128i a7 = _mm_unpackhi_epi16(in[6], in[7]);
  const __m128i b0 = _mm_unpacklo_epi32(a0, a2);
  const __m128i b1 = _mm_unpackhi_epi32(a0, a2);
  const __m128i b2 = _mm_unpacklo_epi32(a1, a3);
  const __m128i b3 = _mm_unpackhi_epi32(a1, a3);
  const __m128i b4 = _mm_unpacklo_epi32(a4, a6);
  const __m128i b5 = _mm_unpackhi_epi32(a4, a6);
  const __m128i b6 = _mm_unpacklo_epi32(a5, a7);
  const __m128i b7 = _mm_unpackhi_epi32(a5, a7);
  out[0] = _mm_unpacklo_epi64(b0, b4);
  out[1] = _mm_unpackhi_epi64(b0, b4);
  out[2] = _mm_unpacklo_epi64(b1, b5);
  out[3] = _mm_unpackhi_epi64(b1, b5);
  out[4] = _mm_unpacklo_epi64(b2, b6);
  out[5] = _mm_unpackhi_epi64(b2, b6);
  out[6] = _mm_unpacklo_epi64(b3, b7);
  out[7] = _mm_unpackhi_epi64(b3, b7);
}

SHADEFIX_AVX2 void gather_strip_rows(const uint16_t* const* rows, size_t width, double* strip) {
  size_t x = 0;
  for (; x + 8 <= width; x += 8) {
    __m128i tile[8];
    for (int i = 0; i < 8; ++i)
      tile[i] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[i] + x));
    __m128i columns[8];
    transpose_8x8_words(tile, columns);
    for (int k = 0; k < 8; ++k) {
      double* position = strip + (x + k) * strip_lanes;
      widen_eight(columns[k], position, position + 4);
    }
  }
  for (; x < width; ++x)
    for (int i = 0; i < 8; ++i) strip[x * strip_lanes + i] = static_cast<double>(rows[i][x]);
}

SHADEFIX_AVX2 void scatter_strip_rows(const uint16_t* samples, size_t width, uint16_t* const* rows,
                                      int row_count) {
  size_t x = 0;
  for (; x + 8 <= width; x += 8) {
    __m128i tile[8];
    for (int i = 0; i < 8; ++i)
      tile[i] =
          _mm_loadu_si128(reinterpret_cast<const __m128i*>(samples + (x + i) * block_lanes));
    __m128i lanes[8];
    transpose_8x8_words(tile, lanes);
    for (int l = 0; l < row_count; ++l)
      _mm_storeu_si128(reinterpret_cast<__m128i*>(rows[l] + x), lanes[l]);
  }
  for (; x < width; ++x)
    for (int l = 0; l < row_count; ++l) rows[l][x] = samples[x * block_lanes + l];
}

SHADEFIX_AVX2 void gather_full_block(const uint16_t* bits, ptrdiff_t pitch, size_t rows,
                                     double* block, size_t padded_count, size_t first_position) {
  const size_t strip_doubles = padded_count * strip_lanes;
  double* out = block + first_position * strip_lanes;
  for (size_t y = 0; y < rows; ++y, bits = byte_offset(bits, pitch), out += strip_lanes) {
    for (int s = 0; s < strips; ++s) {
      double* position = out + s * strip_doubles;
      widen_eight(_mm_loadu_si128(reinterpret_cast<const __m128i*>(bits + s * strip_lanes)),
                  position, position + 4);
    }
  }
}

template <typename Sample>
SHADEFIX_AVX2 void convolve_padded_line(const double* kernel, int32_t kernel_length,
                                        const double* padded, Sample* destination,
                                        int32_t pixel_count, int32_t bytes_per_pixel,
                                        const double* divisors) {
  const int64_t count = static_cast<int64_t>(pixel_count) * bytes_per_pixel;
  const int64_t step = bytes_per_pixel;

  int64_t q = 0;
  for (; q + run <= count; q += run) {
    __m256d sums[vectors];
    for (int32_t v = 0; v < vectors; ++v) sums[v] = _mm256_setzero_pd();
    const double* source = padded + q;
    for (int32_t t = 0; t < kernel_length; ++t, source += step) {
      const __m256d tap = _mm256_broadcast_sd(kernel + t);
      for (int32_t v = 0; v < vectors; ++v)
        sums[v] = _mm256_add_pd(sums[v], _mm256_mul_pd(_mm256_loadu_pd(source + 4 * v), tap));
    }
    if (!all_ones(divisors, q / bytes_per_pixel, (q + run - 1) / bytes_per_pixel)) {
      for (int32_t v = 0; v < vectors; ++v)
        sums[v] = _mm256_div_pd(sums[v], lane_divisors(divisors, q + 4 * v, bytes_per_pixel));
    }
    store_run(sums, destination + q);
  }
  for (; q + 4 <= count; q += 4) {
    __m256d sum = _mm256_setzero_pd();
    const double* source = padded + q;
    for (int32_t t = 0; t < kernel_length; ++t, source += step)
      sum = _mm256_add_pd(sum, _mm256_mul_pd(_mm256_loadu_pd(source), _mm256_broadcast_sd(kernel + t)));
    sum = _mm256_div_pd(sum, lane_divisors(divisors, q, bytes_per_pixel));
    store_four(sum, destination + q);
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

// Four neighbouring positions of an 8-lane strip at once: each loaded value
// serves all four (with the four taps that pair it with them), which halves
// the loads per multiply and keeps a strip's K rows (64 bytes each) within
// the first-level cache even for long kernels. `padded_kernel` has three
// zero taps before and after the real ones: a position meets them before its
// first and after its last real tap, where they add +0.0, which changes no
// sum.
template <typename Sample>
SHADEFIX_AVX2 void convolve_strip(const double* padded_kernel, int32_t kernel_length,
                                  const double* strip, Sample* destination,
                                  ptrdiff_t destination_stride, int32_t pixel_count,
                                  const double* divisors) {
  constexpr int32_t positions = 4;
  int32_t r = 0;
  for (; r + positions <= pixel_count; r += positions) {
    __m256d sums[positions][2];
    for (int32_t i = 0; i < positions; ++i) sums[i][0] = sums[i][1] = _mm256_setzero_pd();
    const double* row = strip + static_cast<size_t>(r) * strip_lanes;
    const int32_t span = kernel_length + positions - 1;
    for (int32_t p = 0; p < span; ++p, row += strip_lanes) {
      const __m256d low = _mm256_load_pd(row);
      const __m256d high = _mm256_load_pd(row + 4);
      // Position r + i pairs this row with tap p - i.
      const double* taps = padded_kernel + p + positions - 1;
      for (int32_t i = 0; i < positions; ++i) {
        const __m256d tap = _mm256_broadcast_sd(taps - i);
        sums[i][0] = _mm256_add_pd(sums[i][0], _mm256_mul_pd(low, tap));
        sums[i][1] = _mm256_add_pd(sums[i][1], _mm256_mul_pd(high, tap));
      }
    }
    for (int32_t i = 0; i < positions; ++i) {
      if (divisors[r + i] != 1.0) {
        const __m256d divisor = _mm256_broadcast_sd(divisors + r + i);
        sums[i][0] = _mm256_div_pd(sums[i][0], divisor);
        sums[i][1] = _mm256_div_pd(sums[i][1], divisor);
      }
      store_eight(sums[i][0], sums[i][1], byte_offset(destination, (r + i) * destination_stride));
    }
  }
  for (; r < pixel_count; ++r) {
    __m256d low_sum = _mm256_setzero_pd();
    __m256d high_sum = _mm256_setzero_pd();
    const double* row = strip + static_cast<size_t>(r) * strip_lanes;
    for (int32_t t = 0; t < kernel_length; ++t, row += strip_lanes) {
      const __m256d tap = _mm256_broadcast_sd(padded_kernel + positions - 1 + t);
      low_sum = _mm256_add_pd(low_sum, _mm256_mul_pd(_mm256_load_pd(row), tap));
      high_sum = _mm256_add_pd(high_sum, _mm256_mul_pd(_mm256_load_pd(row + 4), tap));
    }
    const __m256d divisor = _mm256_broadcast_sd(divisors + r);
    low_sum = _mm256_div_pd(low_sum, divisor);
    high_sum = _mm256_div_pd(high_sum, divisor);
    store_eight(low_sum, high_sum, byte_offset(destination, r * destination_stride));
  }
}

// Four positions' sums of both halves of an 8-lane strip.
using position_sums = __m256d[4][2];

// Adds one row of the strip to the four positions, position i with tap ti.
__attribute__((always_inline)) SHADEFIX_AVX2 inline void add_row(
    position_sums& sums, const double* row, __m256d t0, __m256d t1, __m256d t2, __m256d t3) {
  const __m256d low = _mm256_load_pd(row);
  const __m256d high = _mm256_load_pd(row + 4);
  const __m256d taps[4] = {t0, t1, t2, t3};
  for (int i = 0; i < 4; ++i) {
    sums[i][0] = _mm256_add_pd(sums[i][0], _mm256_mul_pd(low, taps[i]));
    sums[i][1] = _mm256_add_pd(sums[i][1], _mm256_mul_pd(high, taps[i]));
  }
}

// Starts position i's sums with its first term: 0.0 + x is x for every
// product here, none being negative.
__attribute__((always_inline)) SHADEFIX_AVX2 inline void start_position(position_sums& sums,
                                                                       int i, const double* row,
                                                                       __m256d tap) {
  sums[i][0] = _mm256_mul_pd(_mm256_load_pd(row), tap);
  sums[i][1] = _mm256_mul_pd(_mm256_load_pd(row + 4), tap);
}

__attribute__((always_inline)) SHADEFIX_AVX2 inline void add_to_position(position_sums& sums,
                                                                        int i, const double* row,
                                                                        __m256d tap) {
  sums[i][0] = _mm256_add_pd(sums[i][0], _mm256_mul_pd(_mm256_load_pd(row), tap));
  sums[i][1] = _mm256_add_pd(sums[i][1], _mm256_mul_pd(_mm256_load_pd(row + 4), tap));
}

// The same sums as convolve_strip for kernels of 5 taps or more, without
// the zero taps: position r + i meets row r + p with tap p - i only where
// that tap exists, so the rows before the fourth and after the K-th serve
// fewer positions. In the rows that serve all four, each row's taps are the
// previous row's shifted by one, so one new tap is loaded per row.
template <typename Sample>
SHADEFIX_AVX2 void convolve_strip_exact(const double* padded_kernel, int32_t kernel_length,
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
    const __m256d k0 = _mm256_broadcast_sd(k);
    const __m256d k1 = _mm256_broadcast_sd(k + 1);
    const __m256d k2 = _mm256_broadcast_sd(k + 2);
    start_position(sums, 0, row, k0);
    row += strip_lanes;
    add_to_position(sums, 0, row, k1);
    start_position(sums, 1, row, k0);
    row += strip_lanes;
    add_to_position(sums, 0, row, k2);
    add_to_position(sums, 1, row, k1);
    start_position(sums, 2, row, k0);
    row += strip_lanes;
    add_to_position(sums, 0, row, _mm256_broadcast_sd(k + 3));
    add_to_position(sums, 1, row, k2);
    add_to_position(sums, 2, row, k1);
    start_position(sums, 3, row, k0);
    row += strip_lanes;
    // Rows 4 .. K-1 serve all four positions; t1..t3 are the taps of
    // positions 1..3 at the next row.
    __m256d t1 = _mm256_broadcast_sd(k + 3);
    __m256d t2 = k2;
    __m256d t3 = k1;
    int32_t p = 4;
    for (; p < kernel_length; ++p, row += strip_lanes) {
      const __m256d n0 = _mm256_broadcast_sd(k + p);
      add_row(sums, row, n0, t1, t2, t3);
      t3 = t2;
      t2 = t1;
      t1 = n0;
    }
    // Rows K .. K+2: positions 1..3 take their last taps.
    const __m256d l0 = _mm256_broadcast_sd(k + last);
    const __m256d l1 = _mm256_broadcast_sd(k + last - 1);
    add_to_position(sums, 1, row, l0);
    add_to_position(sums, 2, row, l1);
    add_to_position(sums, 3, row, _mm256_broadcast_sd(k + last - 2));
    row += strip_lanes;
    add_to_position(sums, 2, row, l0);
    add_to_position(sums, 3, row, l1);
    row += strip_lanes;
    add_to_position(sums, 3, row, l0);

    for (int32_t i = 0; i < positions; ++i) {
      if (divisors[r + i] != 1.0) {
        const __m256d divisor = _mm256_broadcast_sd(divisors + r + i);
        sums[i][0] = _mm256_div_pd(sums[i][0], divisor);
        sums[i][1] = _mm256_div_pd(sums[i][1], divisor);
      }
      store_eight(sums[i][0], sums[i][1], byte_offset(destination, (r + i) * destination_stride));
    }
  }
  if (r < pixel_count)
    convolve_strip(padded_kernel, kernel_length, strip + static_cast<size_t>(r) * strip_lanes,
                   byte_offset(destination, r * destination_stride), destination_stride,
                   pixel_count - r,
                   divisors + r);
}

template <typename Sample>
SHADEFIX_AVX2 void convolve_block(const double* padded_kernel, int32_t kernel_length,
                                  const double* padded_block, Sample* destination,
                                  ptrdiff_t destination_stride, int32_t pixel_count,
                                  const double* divisors) {
  const size_t padded_count = static_cast<size_t>(pixel_count) + 2 * (kernel_length / 2);
  for (int32_t strip = 0; strip < strips; ++strip) {
    const double* values = padded_block + strip * padded_count * strip_lanes;
    Sample* out = destination + strip * strip_lanes;
    if (kernel_length >= 5) {
      convolve_strip_exact(padded_kernel, kernel_length, values, out, destination_stride,
                           pixel_count, divisors);
    } else {
      convolve_strip(padded_kernel, kernel_length, values, out, destination_stride, pixel_count,
                     divisors);
    }
  }
}

// The instantiations carry the target too: without it they would be
// compiled for the baseline CPU.
template SHADEFIX_AVX2 void convolve_padded_line(const double*, int32_t, const double*, uint8_t*,
                                                 int32_t, int32_t, const double*);
template SHADEFIX_AVX2 void convolve_padded_line(const double*, int32_t, const double*, uint16_t*,
                                                 int32_t, int32_t, const double*);
template SHADEFIX_AVX2 void convolve_block(const double*, int32_t, const double*, uint8_t*,
                                           ptrdiff_t, int32_t, const double*);
template SHADEFIX_AVX2 void convolve_block(const double*, int32_t, const double*, uint16_t*,
                                           ptrdiff_t, int32_t, const double*);

}  // namespace avx2
}  // namespace line_kernels
