// AVX2 forms of the bicubic inner loops: separate multiplies and adds (the
// build forbids contracting them, and AVX2 alone has no fused form), one
// pixel per lane, so each lane computes exactly what the plain loop does.
#include <immintrin.h>

#include <cstring>

#include "resample/bicubic_kernels_avx2.h"

namespace bicubic_kernels {

__attribute__((target("avx2"))) void add_weighted_row_avx2(double* sums, const uint8_t* row,
                                                            double weight, uint32_t width) {
  const __m256d w = _mm256_set1_pd(weight);
  uint32_t x = 0;
  for (; x + 4 <= width; x += 4) {
    int32_t four;
    std::memcpy(&four, row + x, sizeof four);
    const __m256d p = _mm256_cvtepi32_pd(_mm_cvtepu8_epi32(_mm_cvtsi32_si128(four)));
    _mm256_storeu_pd(sums + x, _mm256_add_pd(_mm256_loadu_pd(sums + x), _mm256_mul_pd(w, p)));
  }
  for (; x < width; ++x) sums[x] += weight * static_cast<double>(row[x]);
}

__attribute__((target("avx2"))) void filter_interleaved_rows_avx2(
    const double* lines, const uint32_t* firsts, const double* weights, size_t stride,
    uint32_t window, uint32_t out_width, uint8_t* const* out_rows) {
  const __m256d half = _mm256_set1_pd(0.5);
  const __m128i low = _mm_setzero_si128();
  const __m128i high = _mm_set1_epi32(255);
  for (uint32_t x = 0; x < out_width; ++x) {
    const double* w = weights + static_cast<size_t>(x) * stride;
    const double* p = lines + static_cast<size_t>(firsts[x]) * lanes;
    __m256d value = _mm256_setzero_pd();
    for (uint32_t i = 0; i < window; ++i)
      value = _mm256_add_pd(value, _mm256_mul_pd(_mm256_set1_pd(w[i]), _mm256_loadu_pd(p + i * lanes)));
    __m128i rounded = _mm256_cvttpd_epi32(_mm256_add_pd(value, half));
    rounded = _mm_min_epi32(_mm_max_epi32(rounded, low), high);
    out_rows[0][x] = static_cast<uint8_t>(_mm_extract_epi32(rounded, 0));
    out_rows[1][x] = static_cast<uint8_t>(_mm_extract_epi32(rounded, 1));
    out_rows[2][x] = static_cast<uint8_t>(_mm_extract_epi32(rounded, 2));
    out_rows[3][x] = static_cast<uint8_t>(_mm_extract_epi32(rounded, 3));
  }
}

}  // namespace bicubic_kernels
