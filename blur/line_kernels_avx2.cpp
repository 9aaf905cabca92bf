// AVX2 versions of the fast line arithmetic. Each vector lane holds one
// output's running sum; products and sums are separate mul and add
// instructions (the target enables AVX2 but not FMA, and contraction is off),
// so every lane rounds exactly as the reference does.
#include <immintrin.h>

#include <cmath>
#include <cstring>

#include "blur/line_kernels.h"

// Enables AVX2 for the marked functions alone, so the rest of the program still runs on a CPU
// without it. A caller must know that the CPU has AVX2 before entering one.
#define SHADEFIX_AVX2 __attribute__((target("avx2")))

namespace line_kernels {
namespace {

// Eight vectors of four sums: enough independent additions in flight to keep
// both adders of a core busy despite each addition's latency.
constexpr int32_t vectors = 8;
constexpr int32_t run = vectors * 4;

// The explicit floor leaves the truncating conversion no fraction to drop, so 254.999 becomes 254
// whatever rounding mode the thread has set.
SHADEFIX_AVX2 __m128i floor_to_int32(__m256d value) {
  return _mm256_cvttpd_epi32(_mm256_round_pd(value, _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC));
}

// Floors 32 sums (each in 0..255) and stores them as 32 bytes.
SHADEFIX_AVX2 void store_run(const __m256d* sums, uint8_t* out) {
  __m128i bytes[2];
  for (int half = 0; half < 2; ++half) {
    const __m256d* s = sums + half * 4;
    // Packs on 128-bit halves keep the sums in order, so bytes[0] holds sums 0..15 and bytes[1]
    // sums 16..31; the 256-bit packs would interleave their two halves. Both packs saturate, which
    // changes nothing for values in 0..255.
    const __m128i low = _mm_packs_epi32(floor_to_int32(s[0]), floor_to_int32(s[1]));
    const __m128i high = _mm_packs_epi32(floor_to_int32(s[2]), floor_to_int32(s[3]));
    bytes[half] = _mm_packus_epi16(low, high);
  }
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), bytes[0]);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16), bytes[1]);
}

SHADEFIX_AVX2 void store_four(__m256d sums, uint8_t* out) {
  alignas(16) int32_t values[4];
  _mm_store_si128(reinterpret_cast<__m128i*>(values), floor_to_int32(sums));
  for (int i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(values[i]);
}

// q counts bytes, not pixels, and the channels of a pixel share one divisor: with 3 bytes per
// pixel, q = 4 covers bytes 4..7 and takes divisors 1, 1, 2, 2. _mm256_set_pd lists the highest
// lane first, hence the reversed order.
SHADEFIX_AVX2 __m256d lane_divisors(const double* divisors, int64_t q, int32_t bytes_per_pixel) {
  return _mm256_set_pd(divisors[(q + 3) / bytes_per_pixel], divisors[(q + 2) / bytes_per_pixel],
                       divisors[(q + 1) / bytes_per_pixel], divisors[q / bytes_per_pixel]);
}

}  // namespace

namespace avx2 {

SHADEFIX_AVX2 void widen_bytes(const uint8_t* bytes, double* values, size_t count) {
  size_t i = 0;
  // Each conversion reads the low four bytes of its argument, so the chunk is shifted by 4, 8 and
  // 12 to reach the others. The bound keeps the 16-byte load within count and leaves at most 15
  // bytes to the plain loop.
  for (; i + 16 <= count; i += 16) {
    const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + i));
    _mm256_storeu_pd(values + i, _mm256_cvtepi32_pd(_mm_cvtepu8_epi32(chunk)));
    _mm256_storeu_pd(values + i + 4, _mm256_cvtepi32_pd(_mm_cvtepu8_epi32(_mm_srli_si128(chunk, 4))));
    _mm256_storeu_pd(values + i + 8, _mm256_cvtepi32_pd(_mm_cvtepu8_epi32(_mm_srli_si128(chunk, 8))));
    _mm256_storeu_pd(values + i + 12,
                     _mm256_cvtepi32_pd(_mm_cvtepu8_epi32(_mm_srli_si128(chunk, 12))));
  }
  for (; i < count; ++i) values[i] = static_cast<double>(bytes[i]);
}

// Output byte q adds padded[q + t * bytes_per_pixel] for every tap t, so channels never mix and
// the zeros in front absorb the offset of middle pixels. With 3 taps and 3 channels, byte 4 reads
// padded 4, 7 and 10, which are line values 1, 4 and 7. Runs of 32, groups of four and single
// bytes together cover any count.
SHADEFIX_AVX2 void convolve_padded_line(const double* kernel, int32_t kernel_length,
                                        const double* padded, uint8_t* destination,
                                        int32_t pixel_count, int32_t bytes_per_pixel,
                                        const double* divisors) {
  const int32_t middle = kernel_length / 2;
  const int64_t count = static_cast<int64_t>(pixel_count) * bytes_per_pixel;
  const bool has_interior = kernel_length <= pixel_count;
  const int64_t interior_begin = static_cast<int64_t>(middle) * bytes_per_pixel;
  const int64_t interior_end = static_cast<int64_t>(pixel_count - middle) * bytes_per_pixel;
  const int64_t step = bytes_per_pixel;

  int64_t q = 0;
  for (; q + run <= count; q += run) {
    __m256d sums[vectors];
    for (int32_t v = 0; v < vectors; ++v) sums[v] = _mm256_setzero_pd();
    const double* source = padded + q;
    // Taps form the outer loop, so each lane adds its terms in increasing tap order. Pairing
    // symmetric taps to save multiplications would round differently and change bytes.
    for (int32_t t = 0; t < kernel_length; ++t, source += step) {
      const __m256d tap = _mm256_broadcast_sd(kernel + t);
      for (int32_t v = 0; v < vectors; ++v)
        sums[v] = _mm256_add_pd(sums[v], _mm256_mul_pd(_mm256_loadu_pd(source + 4 * v), tap));
    }
    // Division is left out only when all 32 outputs have full windows. With 5 taps and 100
    // one-byte pixels the interior is 2..98, so the run at 0 divides while those at 32 and 64 do
    // not. A run that straddles an edge divides every lane, its full windows by 1.0.
    if (!(has_interior && q >= interior_begin && q + run <= interior_end)) {
      for (int32_t v = 0; v < vectors; ++v)
        sums[v] = _mm256_div_pd(sums[v], lane_divisors(divisors, q + 4 * v, bytes_per_pixel));
    }
    store_run(sums, destination + q);
  }
  // Fewer than 32 bytes are left, so this runs at most seven times. It divides without testing for
  // the interior, since a full window's divisor is 1.0.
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
      // The product has its own rounding before the addition, as in the vector lanes; a fused
      // multiply-add would round once and could change the byte.
      const double term = padded[q + t * step] * kernel[t];
      sum += term;
    }
    destination[q] = static_cast<uint8_t>(std::floor(sum / divisors[q / bytes_per_pixel]));
  }
}

// Works across lines instead of along one: row r + t of the padded block holds what tap t needs
// for output r of all 32 lines, the zero rows in front making up for middle. The aligned loads
// need padded_block on a 32-byte boundary.
SHADEFIX_AVX2 void convolve_block(const double* kernel, int32_t kernel_length,
                                  const double* padded_block, uint8_t* destination,
                                  size_t destination_stride, int32_t pixel_count, int32_t lanes,
                                  const double* divisors) {
  static_assert(block_lanes == run, "one run of sums covers a block's lanes");
  for (int32_t r = 0; r < pixel_count; ++r) {
    __m256d sums[vectors];
    for (int32_t v = 0; v < vectors; ++v) sums[v] = _mm256_setzero_pd();
    const double* row = padded_block + static_cast<size_t>(r) * block_lanes;
    for (int32_t t = 0; t < kernel_length; ++t, row += block_lanes) {
      const __m256d tap = _mm256_broadcast_sd(kernel + t);
      for (int32_t v = 0; v < vectors; ++v)
        sums[v] = _mm256_add_pd(sums[v], _mm256_mul_pd(_mm256_load_pd(row + 4 * v), tap));
    }
    // All lanes are at position r of their lines and share its divisor, so one test serves 32
    // sums. The exact comparison works because fill_divisors stores 1.0 itself for a full window.
    if (divisors[r] != 1.0) {
      const __m256d divisor = _mm256_broadcast_sd(divisors + r);
      for (int32_t v = 0; v < vectors; ++v) sums[v] = _mm256_div_pd(sums[v], divisor);
    }
    uint8_t* out = destination + static_cast<size_t>(r) * destination_stride;
    if (lanes == block_lanes) {
      store_run(sums, out);
    } else {
      // A narrow block still computes 32 lanes. Storing them directly would overwrite the bytes to
      // the right of its last line, so only `lanes` of them are copied.
      alignas(32) uint8_t bytes[block_lanes];
      store_run(sums, bytes);
      std::memcpy(out, bytes, static_cast<size_t>(lanes));
    }
  }
}

}  // namespace avx2
}  // namespace line_kernels
