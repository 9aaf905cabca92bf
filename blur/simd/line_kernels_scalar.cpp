// Plain versions of the fast line arithmetic, for architectures without
// SSE2 and for checking the vector versions against. Groups of outputs are
// summed side by side so that the additions of neighbouring outputs overlap.
#if defined(__clang__)
#pragma STDC FP_CONTRACT OFF
#endif

#include "blur/simd/line_kernels_scalar.h"

#include <cmath>

#include "blur/simd/line_kernels.h"

namespace line_kernels {
namespace {

// Counted in samples, not pixels, so a group may end inside a pixel: with 3 samples a pixel, the
// first group ends at the second sample of pixel 2.
constexpr int32_t group = 8;

// Dividing by 1.0 returns the sum unchanged, so skipping it saves time without altering a result.
double divided(double sum, double divisor) { return divisor == 1.0 ? sum : sum / divisor; }

}  // namespace

namespace scalar {

// Output q sums padded[q + t * bytes_per_pixel] * kernel[t], so `padded` must hold kernel_length -
// 1 more pixels than the output.
template <typename Sample>
void convolve_padded_line(const double* kernel, int32_t kernel_length, const double* padded,
                          Sample* destination, int32_t pixel_count, int32_t bytes_per_pixel,
                          const double* divisors) {
  const int64_t count = static_cast<int64_t>(pixel_count) * bytes_per_pixel;
  int64_t q = 0;
  for (; q + group <= count; q += group) {
    double sums[group] = {};
    for (int32_t t = 0; t < kernel_length; ++t) {
      const double tap = kernel[t];
      const double* source = padded + q + static_cast<int64_t>(t) * bytes_per_pixel;
      for (int32_t i = 0; i < group; ++i) {
        // Product and sum stay separate so that each rounds; a fused multiply-add rounds once and
        // could move a sum across an integer before the floor.
        const double term = source[i] * tap;
        sums[i] += term;
      }
    }
    for (int32_t i = 0; i < group; ++i)
      destination[q + i] =
          floor_to_sample<Sample>(divided(sums[i], divisors[(q + i) / bytes_per_pixel]));
  }
  // The fewer than eight samples left over add their taps in the same order, so they round as they
  // would in a group.
  for (; q < count; ++q) {
    double sum = 0.0;
    for (int32_t t = 0; t < kernel_length; ++t) {
      const double term = padded[q + static_cast<int64_t>(t) * bytes_per_pixel] * kernel[t];
      sum += term;
    }
    destination[q] = floor_to_sample<Sample>(divided(sum, divisors[q / bytes_per_pixel]));
  }
}

// Each strip is stored whole before the next, as rows of strip_lanes doubles; position r reads
// rows r to r + kernel_length - 1.
template <typename Sample>
void convolve_block(const double* padded_kernel, int32_t kernel_length, const double* padded_block,
                    Sample* destination, ptrdiff_t destination_stride, int32_t pixel_count,
                    const double* divisors) {
  // Steps over the leading padding taps, which this one-position-at-a-time loop does not need.
  const double* kernel = padded_kernel + kernel_padding;
  // Rows per strip: 100 pixels and 5 taps give 104, and position 99 with tap 4 reads the last, row
  // 103.
  const size_t padded_count = static_cast<size_t>(pixel_count) + 2 * (kernel_length / 2);
  for (int32_t strip = 0; strip < strips; ++strip) {
    const double* values = padded_block + strip * padded_count * strip_lanes;
    for (int32_t r = 0; r < pixel_count; ++r) {
      double sums[strip_lanes] = {};
      for (int32_t t = 0; t < kernel_length; ++t) {
        const double tap = kernel[t];
        const double* row = values + static_cast<size_t>(r + t) * strip_lanes;
        for (int32_t l = 0; l < strip_lanes; ++l) {
          const double term = row[l] * tap;
          sums[l] += term;
        }
      }
      // The stride goes through byte_offset, while the strip's offset is counted in samples.
      Sample* out = byte_offset(destination, static_cast<ptrdiff_t>(r) * destination_stride) +
                    strip * strip_lanes;
      for (int32_t l = 0; l < strip_lanes; ++l)
        out[l] = floor_to_sample<Sample>(divided(sums[l], divisors[r]));
    }
  }
}

// The templates are defined only in this source file, so a sample type not instantiated here would
// fail to link.
template void convolve_padded_line(const double*, int32_t, const double*, uint8_t*, int32_t,
                                   int32_t, const double*);
template void convolve_padded_line(const double*, int32_t, const double*, uint16_t*, int32_t,
                                   int32_t, const double*);
template void convolve_block(const double*, int32_t, const double*, uint8_t*, ptrdiff_t, int32_t,
                             const double*);
template void convolve_block(const double*, int32_t, const double*, uint16_t*, ptrdiff_t, int32_t,
                             const double*);

}  // namespace scalar
}  // namespace line_kernels
