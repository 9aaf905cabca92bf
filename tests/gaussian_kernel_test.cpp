/*
 * Pins down the numeric contract of the blur's kernel builder: how many taps a radius gives, their
 * values, their symmetry and unit sum, and which radii are refused. Most tests go through one
 * helper that copies the builder's malloc-style buffer into a vector, so they own no raw memory;
 * the refusal test calls the builder directly to see the pointer it leaves.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <vector>

#include "blur/gaussian_blur.h"

namespace {

std::vector<double> kernel_for(double radius) {
  double* taps = nullptr;
  const int32_t length = make_gaussian_kernel(radius, &taps);
  std::vector<double> kernel(taps, taps + length);
  // The builder hands over ownership. After a refusal, length 0 and a null pointer give an empty
  // vector, and free does nothing.
  std::free(taps);
  return kernel;
}

TEST(GaussianKernel, LengthFollowsTheRadius) {
  // The lengths fit 2 * ceil(2|r| + 1.5) + 1: radius 10 gives ceil(21.5) = 22 taps a side, so 45.
  // 0.25 and 0.2500001 straddle a step.
  const struct {
    double radius;
    int32_t length;
  } cases[] = {{0, 5},    {0.25, 5},  {0.2500001, 7}, {0.75, 7}, {0.76, 9},  {1.25, 9},
               {1, 9},    {2, 13},    {10, 45},       {25, 105}, {-3, 17},   {100, 405}};
  for (const auto& c : cases) {
    EXPECT_EQ(gaussian_kernel_length(c.radius), c.length) << "radius " << c.radius;
    EXPECT_EQ(kernel_for(c.radius).size(), static_cast<size_t>(c.length)) << "radius " << c.radius;
  }
}

TEST(GaussianKernel, TapsOfRadiusZeroAndOne) {
  const std::vector<double> zero = kernel_for(0);
  const double expected_zero[] = {0.053639, 0.296662, 0.299396, 0.296662, 0.053639};
  // Half a unit of the sixth decimal, the precision of the expected values.
  for (int t = 0; t < 5; ++t) EXPECT_NEAR(zero[t], expected_zero[t], 5e-7) << "tap " << t;

  const std::vector<double> one = kernel_for(1);
  const double centre_outwards[] = {0.188084, 0.187681, 0.129673, 0.070133, 0.018471};
  for (int d = 0; d < 5; ++d) EXPECT_NEAR(one[4 + d], centre_outwards[d], 5e-7) << "d " << d;
}

TEST(GaussianKernel, SymmetricNormalisedAndSignIndependent) {
  for (double radius : {0.0, 0.255, 1.0, 3.0, 7.5, 25.0, 100.0}) {
    const std::vector<double> kernel = kernel_for(radius);
    const size_t middle = kernel.size() / 2;
    double total = 0;
    for (size_t d = 0; d <= middle; ++d) {
      // Exact equality: mirrored taps may not differ even by rounding.
      EXPECT_EQ(kernel[middle - d], kernel[middle + d]) << "radius " << radius;
      EXPECT_GE(kernel[middle + d], 0.0);
    }
    for (double tap : kernel) total += tap;
    EXPECT_NEAR(total, 1.0, 1e-14) << "radius " << radius;
    EXPECT_EQ(kernel, kernel_for(-radius));
  }
}

TEST(GaussianKernel, OutermostTapsBeyondReachAreZero) {
  // Reach 2.51: the first sample of the outermost interval, 2.52, is cut.
  const std::vector<double> kernel = kernel_for(0.255);
  ASSERT_EQ(kernel.size(), 7u);
  EXPECT_EQ(kernel[0], 0.0);
  EXPECT_EQ(kernel[6], 0.0);
  EXPECT_GT(kernel[1], 0.0);
}

TEST(GaussianKernel, RefusesRadiiItCannotBuild) {
  const double infinity = std::numeric_limits<double>::infinity();
  EXPECT_EQ(gaussian_kernel_length(infinity), -1);
  EXPECT_EQ(gaussian_kernel_length(std::nan("")), -1);
  // The length itself is still reported, in a type wider than int32_t; only building is refused.
  EXPECT_GT(gaussian_kernel_length(1e12), std::numeric_limits<int32_t>::max());
  for (double radius : {infinity, -infinity, std::nan(""), 1e12, 1e300}) {
    // Starts non-null, so the null check below proves the builder wrote it.
    double* taps = reinterpret_cast<double*>(&taps);
    EXPECT_EQ(make_gaussian_kernel(radius, &taps), 0) << radius;
    EXPECT_EQ(taps, nullptr);
  }
}

}  // namespace
