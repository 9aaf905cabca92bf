/*
 * Turns a blur radius into an odd number of symmetric taps that add up to 1 apart from rounding.
 * The length is computed on its own first, so a radius can be refused cheaply; the builder then
 * samples a Gaussian for the taps right of the centre, mirrors them, fills the centre and divides
 * by the total. Both functions derive sigma as |radius| + 1 and must keep doing so alike, because
 * the array's size depends on it.
 */
#include "blur/reference/gaussian_kernel.h"

#include <cmath>
#include <cstdlib>
#include <limits>

namespace {

constexpr double sample_step = 0.02;
constexpr int samples_per_tap = 50;
// The centre tap averages 51 samples instead of integrating 50.
constexpr int centre_samples = 51;
constexpr double centre_weight = 0.0196078431372549;

double gaussian(double x, double two_sigma_squared) {
  return std::exp(-(x * x) / two_sigma_squared);
}

}  // namespace

int64_t gaussian_kernel_length(double radius) {
  if (!std::isfinite(radius)) return -1;
  const double sigma = std::fabs(radius) + 1.0;
  const double reach = sigma + sigma;
  // Two sigmas to either side in whole taps, plus the centre: radius 1 gives sigma 2, reach 4,
  // ceil(3.5) = 4 and so 9 taps. The sign of the radius does not matter.
  const double length = 2.0 * std::ceil(reach - 0.5) + 1.0;
  // Past 2^62 the length cannot fit anything we could allocate anyway.
  if (length >= 4611686018427387904.0) return std::numeric_limits<int64_t>::max();
  const auto truncated = static_cast<int64_t>(length);
  return truncated < 1 ? 1 : truncated;
}

int32_t make_gaussian_kernel(double radius, double** kernel) {
  *kernel = nullptr;
  const int64_t length64 = gaussian_kernel_length(radius);
  // Also catches the -1 of a radius that is not finite. largest_kernel_length is not applied here,
  // so a caller that wants that cap tests the length beforehand.
  if (length64 < 1 || length64 > std::numeric_limits<int32_t>::max()) return 0;
  const auto length = static_cast<int32_t>(length64);

  auto* taps = static_cast<double*>(std::calloc(static_cast<size_t>(length), sizeof(double)));
  if (taps == nullptr) return 0;

  const double sigma = std::fabs(radius) + 1.0;
  const double reach = sigma + sigma;
  const double two_sigma_squared = sigma * sigma + sigma * sigma;
  const int32_t middle = length / 2;

  for (int32_t t = middle + 1; t < length; ++t) {
    // Each tap spans one pixel around its distance from the centre: the first one right of it has
    // base 0.5 and samples 0.52 to 1.5.
    const double base = static_cast<double>(t - middle) - 0.5;
    double sum = 0.0;
    for (int j = 1; j <= samples_per_tap; ++j) {
      const double x = j * sample_step + base;
      // Cuts the curve at two sigmas, which can fall inside the last tap: radius 0.2 has reach
      // 2.4, while that tap's samples run to 2.5.
      if (x <= reach) sum += gaussian(x, two_sigma_squared);
    }
    taps[t] = sum * sample_step;
  }
  // Copying makes the two halves equal bit for bit.
  for (int32_t d = 1; d <= middle; ++d) taps[middle - d] = taps[middle + d];

  double centre_sum = 0.0;
  for (int j = 0; j < centre_samples; ++j) {
    const double x = j * sample_step + 0.5;
    centre_sum += gaussian(x, two_sigma_squared);
  }
  taps[middle] = centre_sum * centre_weight;

  // The total must be complete before the first division. Afterwards a full window needs no
  // divisor, which convolve_line relies on.
  double total = 0.0;
  for (int32_t t = 0; t < length; ++t) total += taps[t];
  for (int32_t t = 0; t < length; ++t) taps[t] /= total;

  *kernel = taps;
  return length;
}
