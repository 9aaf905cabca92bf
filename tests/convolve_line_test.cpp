#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "blur/gaussian_blur.h"

namespace {

// Sixteenths are exact in binary, so these sums carry no rounding error.
const std::vector<double> exact_kernel{0.0625, 0.25, 0.375, 0.25, 0.0625};
// Tenths are not exact in binary, so the order and rounding of operations can change a byte.
const std::vector<double> inexact_kernel{0.1, 0.2, 0.4, 0.2, 0.1};

std::vector<uint8_t> convolve(const std::vector<double>& kernel, const std::vector<uint8_t>& line,
                              int32_t bytes_per_pixel = 1) {
  // The filler makes a byte that was never written stand out from a computed 0.
  std::vector<uint8_t> out(line.size(), 0xAB);
  const auto pixels = static_cast<int32_t>(line.size()) / bytes_per_pixel;
  convolve_line(kernel.data(), static_cast<int32_t>(kernel.size()), line.data(), out.data(),
                pixels, bytes_per_pixel);
  return out;
}

struct line_case {
  const char* name;
  const std::vector<double>* kernel;
  std::vector<uint8_t> source;
  std::vector<uint8_t> expected;
};

TEST(ConvolveLine, WorkedExamples) {
  // Where the window is cut, the sum is divided by the taps used. Pixel 0 of "short line" gets
  // (100 * 0.25 + 200 * 0.0625) / 0.6875 = 54.5, floored to 54.
  const line_case cases[] = {
      {"impulse", &exact_kernel, {0, 0, 0, 160, 0, 0, 0}, {0, 10, 40, 60, 40, 10, 0}},
      {"ramp floors every edge", &exact_kernel, {10, 20, 30, 41, 50, 60, 70},
       {15, 21, 30, 40, 50, 58, 64}},
      {"short line", &exact_kernel, {0, 100, 200}, {54, 100, 145}},
      {"one shorter than the kernel", &exact_kernel, {0, 100, 200, 40}, {54, 96, 117, 103}},
      {"as long as the kernel", &exact_kernel, {0, 100, 200, 40, 8}, {54, 96, 110, 78, 37}},
      {"one pixel", &exact_kernel, {7}, {7}},
      {"one bright pixel", &exact_kernel, {200}, {200}},
      // Each product rounded before its add: a fused multiply-add gives 43.
      {"rounded products", &inexact_kernel, {43, 43, 43, 43, 43, 43, 43},
       {42, 42, 42, 42, 42, 42, 42}},
      // The scales of pixels 1 and 5 differ in their last bit by addition order.
      {"scale order", &inexact_kernel, {5, 5, 5, 5, 5, 5, 5}, {4, 5, 5, 5, 5, 4, 4}},
  };
  for (const auto& c : cases) EXPECT_EQ(convolve(*c.kernel, c.source), c.expected) << c.name;
}

// The same arithmetic over 16-bit samples: the sums, the edge divisors and
// the floor are those of bytes, over the whole range up to 65535.
TEST(ConvolveLine16, WorkedExamples) {
  struct case16 {
    const char* name;
    const std::vector<double>* kernel;
    std::vector<uint16_t> source;
    std::vector<uint16_t> expected;
  };
  const case16 cases[] = {
      // 40960 * 0.0625 / 0.9375 = 2730.67 at pixels 1 and 5: floored, not rounded.
      {"impulse", &exact_kernel, {0, 0, 0, 40960, 0, 0, 0},
       {0, 2730, 10240, 15360, 10240, 2730, 0}},
      // 9600 / 0.6875 = 13963.6 and 25600 / 0.6875 = 37236.4.
      {"short line", &exact_kernel, {0, 25600, 51200}, {13963, 25600, 37236}},
      {"one pixel", &exact_kernel, {65535}, {65535}},
      // Every sum is exact: the top of the range is kept, neither wrapped nor
      // cut at a signed 16-bit limit.
      {"all at the top", &exact_kernel, std::vector<uint16_t>(7, 65535),
       std::vector<uint16_t>(7, 65535)},
      // The interior sums to 65535.0, the edges divide by 0.7000000000000001
      // and 0.9000000000000001 and land just below 65535: the floor decides.
      {"floor at the top", &inexact_kernel, std::vector<uint16_t>(7, 65535),
       {65534, 65535, 65535, 65535, 65535, 65534, 65534}},
      // Pixels 1 and 5 have scales that differ in their last bit.
      {"scale order", &inexact_kernel, std::vector<uint16_t>(7, 65533),
       {65533, 65533, 65533, 65533, 65533, 65532, 65533}},
  };
  for (const auto& c : cases) {
    std::vector<uint16_t> out(c.source.size(), 0xABCD);
    convolve_line16(c.kernel->data(), static_cast<int32_t>(c.kernel->size()), c.source.data(),
                    out.data(), static_cast<int32_t>(c.source.size()));
    EXPECT_EQ(out, c.expected) << c.name;
  }
}

TEST(ConvolveLine, LineAsLongAsTheKernelTakesTheFullWindowAtItsCentre) {
  // Radius 10 builds 45 taps. The centre of a 45-pixel line sees every tap
  // and is not divided by their sum: 255 here, where the division gives 254.
  double* kernel = nullptr;
  ASSERT_EQ(make_gaussian_kernel(10, &kernel), 45);
  const std::vector<uint8_t> line(45, 255);
  std::vector<uint8_t> out(45, 0);
  convolve_line(kernel, 45, line.data(), out.data(), 45, 1);
  std::free(kernel);
  EXPECT_EQ(out[22], 255);
}

// Channel 0 holds an impulse and channel 1 a constant 100, so reading a neighbouring byte would
// disturb both.
TEST(ConvolveLine, ChannelsNeverMix) {
  const std::vector<uint8_t> source{0, 100, 0, 100, 0, 100, 160, 100, 0, 100, 0, 100, 0, 100};
  const std::vector<uint8_t> expected{0, 100, 10, 100, 40, 100, 60, 100, 40, 100, 10, 100, 0, 100};
  EXPECT_EQ(convolve(exact_kernel, source, 2), expected);
}

TEST(ConvolveLine, SingleTapKernelCopies) {
  const std::vector<uint8_t> source{0, 1, 128, 254, 255, 3};
  EXPECT_EQ(convolve({1.0}, source), source);
  EXPECT_EQ(convolve({1.0}, source, 3), source);
}

TEST(ConvolveLine, EmptyLinesWriteNothing) {
  std::vector<uint8_t> out(4, 0xAB);
  const uint8_t source[4] = {1, 2, 3, 4};
  convolve_line(exact_kernel.data(), 5, source, out.data(), 0, 1);
  convolve_line(exact_kernel.data(), 5, source, out.data(), 4, 0);
  EXPECT_EQ(out, std::vector<uint8_t>(4, 0xAB));
}

}  // namespace
