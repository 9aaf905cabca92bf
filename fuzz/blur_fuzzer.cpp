// The numeric core under arbitrary radii, line lengths, channel counts and
// samples (bytes or 16-bit values, as a byte of the input picks), checked
// against what every kernel and every blurred sample must be.
#include <FreeImage.h>
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>

#include "blur/fast_blur.h"
#include "blur/gaussian_blur.h"
#include "blur/simd/kernel_set.h"
#include "image/bitmap_view.h"
#include "testing/blur/convolve_line_fast.h"
#include "testing/same_pixels.h"
#include "threads/thread_split.h"

namespace {

// Longer kernels are valid but slow to build and convolve many times over.
constexpr int64_t longest_kernel = 1025;
constexpr int32_t longest_line = 4096;
constexpr int largest_side = 48;
// Thin bitmaps: one side this long (past a row task's segment of 1024
// outputs, and several bands tall), the other at most thin_side.
constexpr int longest_thin_side = 2500;
constexpr int thin_side = 3;

void require(bool condition) {
  if (!condition) std::abort();
}

void check_kernel(const double* kernel, int32_t length, double radius) {
  require(length >= 5 && length % 2 == 1);
  require(length == gaussian_kernel_length(radius));
  const int32_t middle = length / 2;
  require(kernel[middle] > 0.0);
  double sum = 0.0;
  for (int32_t d = 0; d <= middle; ++d) {
    require(kernel[middle - d] == kernel[middle + d]);
    require(kernel[middle + d] >= 0.0);
  }
  for (int32_t t = 0; t < length; ++t) sum += kernel[t];
  require(std::fabs(sum - 1.0) <= 1e-12);
}

// Every output byte lies between the smallest and the largest source byte
// of its window, channel by channel, except that rounding down may take it
// one below the smallest: the taps sum to 1 only within the last bits, so
// a window of equal bytes v can come to just under v (seven pixels of 43
// under the taps 0.1, 0.2, 0.4, 0.2, 0.1 give 42).
template <typename Sample>
void check_line(int32_t length, const std::vector<Sample>& source,
                const std::vector<Sample>& destination, int32_t pixels, int32_t channels) {
  const int32_t middle = length / 2;
  for (int32_t r = 0; r < pixels; ++r) {
    const int32_t first = std::max(0, r - middle);
    const int32_t last = std::min(pixels - 1, r + middle);
    for (int32_t i = 0; i < channels; ++i) {
      Sample low = std::numeric_limits<Sample>::max(), high = 0;
      for (int32_t j = first; j <= last; ++j) {
        low = std::min(low, source[j * channels + i]);
        high = std::max(high, source[j * channels + i]);
      }
      const int value = destination[r * channels + i];
      require(value >= low - 1 && value <= high);
    }
  }
}

constexpr line_kernels::kernel_set kernel_sets[] = {
    line_kernels::kernel_set::avx512, line_kernels::kernel_set::avx2,
    line_kernels::kernel_set::sse2, line_kernels::kernel_set::plain};

// A line of 16-bit samples: the same checks, one channel.
void fuzz_line16(const double* kernel, int32_t length, FuzzedDataProvider& input) {
  const int32_t pixels = input.ConsumeIntegralInRange<int32_t>(0, longest_line);
  const std::vector<uint8_t> bytes = input.ConsumeBytes<uint8_t>(static_cast<size_t>(pixels) * 2);
  std::vector<uint16_t> source(static_cast<size_t>(pixels), 0);
  if (!bytes.empty()) std::memcpy(source.data(), bytes.data(), bytes.size());
  const std::vector<uint16_t> original = source;
  std::vector<uint16_t> destination(source.size() + 1, 0xA5A5);
  convolve_line16(kernel, length, source.data(), destination.data(), pixels);
  require(source == original);
  require(destination.back() == 0xA5A5);
  destination.pop_back();
  check_line(length, source, destination, pixels, 1);

  const line_kernels::kernel_set set = kernel_sets[input.ConsumeIntegralInRange<int>(0, 3)];
  std::vector<uint16_t> fast(destination.size());
  convolve_line_fast16(set, kernel, length, source.data(), fast.data(), pixels);
  require(fast == destination);
}

void fuzz_line(const double* kernel, int32_t length, FuzzedDataProvider& input) {
  const int32_t channels = input.ConsumeIntegralInRange<int32_t>(1, 4);
  const int32_t pixels = input.ConsumeIntegralInRange<int32_t>(0, longest_line / channels);
  std::vector<uint8_t> source = input.ConsumeBytes<uint8_t>(static_cast<size_t>(pixels) * channels);
  source.resize(static_cast<size_t>(pixels) * channels);
  const std::vector<uint8_t> original = source;
  std::vector<uint8_t> destination(source.size() + 1, 0xA5);
  convolve_line(kernel, length, source.data(), destination.data(), pixels, channels);
  require(source == original);
  require(destination.back() == 0xA5);  // nothing past the line is written
  destination.pop_back();
  check_line(length, source, destination, pixels, channels);

  std::vector<uint8_t> copy(original);
  std::vector<uint8_t> again(destination.size());
  convolve_line(kernel, length, copy.data(), again.data(), pixels, channels);
  require(again == destination);

  // The fast convolution gives exactly the reference bytes, in every version.
  const line_kernels::kernel_set set = kernel_sets[input.ConsumeIntegralInRange<int>(0, 3)];
  std::vector<uint8_t> fast(destination.size());
  convolve_line_fast(set, kernel, length, copy.data(), fast.data(), pixels, channels);
  require(fast == destination);
}

// Each blurred byte is bounded by the source bytes of its square window: the
// row pass stays within each row's window, the column pass within those,
// each pass possibly one below (see check_line). The
// bounds are found the same way, rows first, to keep the check cheap.
template <typename Sample>
void check_bitmap(FIBITMAP* source, FIBITMAP* blurred, int32_t length) {
  const int width = static_cast<int>(FreeImage_GetWidth(source));
  const int height = static_cast<int>(FreeImage_GetHeight(source));
  const int channels = static_cast<int>(FreeImage_GetBPP(source) / 8 / sizeof(Sample));
  const int middle = length / 2;
  const size_t count = static_cast<size_t>(width) * height * channels;
  constexpr Sample top = std::numeric_limits<Sample>::max();
  std::vector<Sample> row_low(count, top), row_high(count, 0);
  auto at = [&](int x, int y, int i) {
    return (static_cast<size_t>(y) * width + x) * channels + i;
  };
  for (int y = 0; y < height; ++y) {
    const auto* row = reinterpret_cast<const Sample*>(FreeImage_GetScanLine(source, y));
    for (int x = 0; x < width; ++x)
      for (int i = 0; i < channels; ++i)
        for (int u = std::max(0, x - middle); u <= std::min(width - 1, x + middle); ++u) {
          row_low[at(x, y, i)] = std::min(row_low[at(x, y, i)], row[u * channels + i]);
          row_high[at(x, y, i)] = std::max(row_high[at(x, y, i)], row[u * channels + i]);
        }
  }
  for (int y = 0; y < height; ++y) {
    const auto* out = reinterpret_cast<const Sample*>(FreeImage_GetScanLine(blurred, y));
    for (int x = 0; x < width; ++x)
      for (int i = 0; i < channels; ++i) {
        Sample low = top, high = 0;
        for (int v = std::max(0, y - middle); v <= std::min(height - 1, y + middle); ++v) {
          low = std::min(low, row_low[at(x, v, i)]);
          high = std::max(high, row_high[at(x, v, i)]);
        }
        const int value = out[x * channels + i];
        require(value >= low - 2 && value <= high);
      }
  }
}

void fuzz_bitmap(double radius, int32_t length, FuzzedDataProvider& input) {
  constexpr int depths[] = {8, 24, 32};
  // 16-bit samples (FIT_UINT16) or bytes of one, three or four channels.
  const bool sixteen_bit = input.ConsumeBool();
  const int bits_per_pixel = sixteen_bit ? 16 : depths[input.ConsumeIntegralInRange<int>(0, 2)];
  const int shape = input.ConsumeIntegralInRange<int>(0, 2);
  const int long_side = shape == 0 ? largest_side : longest_thin_side;
  const int short_side = shape == 0 ? largest_side : thin_side;
  const int width = input.ConsumeIntegralInRange<int>(1, shape == 2 ? short_side : long_side);
  const int height = input.ConsumeIntegralInRange<int>(1, shape == 1 ? short_side : long_side);
  // Any thread count from 1 to 8 and any version of the line arithmetic.
  set_thread_count(input.ConsumeIntegralInRange<int>(1, 8));
  const line_kernels::kernel_set set = kernel_sets[input.ConsumeIntegralInRange<int>(0, 3)];
  FIBITMAP* source = sixteen_bit ? FreeImage_AllocateT(FIT_UINT16, width, height, 16)
                                 : FreeImage_Allocate(width, height, bits_per_pixel);
  require(source != nullptr);
  const unsigned line = FreeImage_GetLine(source);
  for (int y = 0; y < height; ++y) {
    const std::vector<uint8_t> bytes = input.ConsumeBytes<uint8_t>(line);
    std::copy(bytes.begin(), bytes.end(), FreeImage_GetScanLine(source, y));
  }
  FIBITMAP* copy = FreeImage_Clone(source);
  FIBITMAP* blurred = fast_blur(source, radius, set);
  require(blurred != nullptr && copy != nullptr);
  require(FreeImage_GetWidth(blurred) == FreeImage_GetWidth(source) &&
          FreeImage_GetHeight(blurred) == FreeImage_GetHeight(source) &&
          FreeImage_GetBPP(blurred) == FreeImage_GetBPP(source) &&
          FreeImage_GetImageType(blurred) == FreeImage_GetImageType(source));
  require(same_pixels(source, copy));
  if (sixteen_bit)
    check_bitmap<uint16_t>(source, blurred, length);
  else
    check_bitmap<uint8_t>(source, blurred, length);

  FIBITMAP* blurred_copy = fast_blur(copy, radius, set);
  require(blurred_copy != nullptr && same_pixels(blurred, blurred_copy));
  FreeImage_Unload(blurred_copy);

  // The fast, threaded blur gives exactly the reference bytes.
  FIBITMAP* reference = gaussian_blur_reference(source, radius);
  require(reference != nullptr && same_pixels(blurred, reference));
  if (sixteen_bit) {
    // And into memory of its own, scanline 0 last, from a view of the bitmap.
    const size_t row = static_cast<size_t>(width);
    std::vector<uint16_t> buffer(row * static_cast<size_t>(height));
    const writable_grey16_view into{buffer.data() + row * static_cast<size_t>(height - 1),
                                    static_cast<uint32_t>(width), static_cast<uint32_t>(height),
                                    -static_cast<ptrdiff_t>(row * sizeof(uint16_t))};
    require(fast_blur_view(grey16_view(view16_of(source)), radius, into, set));
    for (int y = 0; y < height; ++y)
      require(std::memcmp(scanline(into, static_cast<size_t>(y)),
                          FreeImage_GetScanLine(reference, y), row * sizeof(uint16_t)) == 0);
  }
  FreeImage_Unload(reference);
  FreeImage_Unload(blurred);
  FreeImage_Unload(copy);
  FreeImage_Unload(source);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider input(data, size);
  // Raw bits, so that infinities, NaNs and the largest doubles all occur.
  double radius = 0.0;
  const std::vector<uint8_t> bits = input.ConsumeBytes<uint8_t>(sizeof radius);
  if (bits.size() == sizeof radius) std::memcpy(&radius, bits.data(), sizeof radius);
  // Small radii are where the kernel's edges and short lines meet.
  if (input.ConsumeBool()) radius = std::fmod(radius, 64.0);

  const int64_t expected = gaussian_kernel_length(radius);
  if (expected < 0 || expected > longest_kernel) {
    if (expected < 0 || expected > INT32_MAX) {
      double* kernel = reinterpret_cast<double*>(1);
      require(make_gaussian_kernel(radius, &kernel) == 0 && kernel == nullptr);
    }
    return 0;
  }
  double* kernel = nullptr;
  const int32_t length = make_gaussian_kernel(radius, &kernel);
  require(kernel != nullptr);
  check_kernel(kernel, length, radius);
  if (input.ConsumeBool()) {
    // One byte picks the sample size.
    if (input.ConsumeBool())
      fuzz_line16(kernel, length, input);
    else
      fuzz_line(kernel, length, input);
  } else if (length <= 2 * largest_side + 1) {
    fuzz_bitmap(radius, length, input);
  }
  std::free(kernel);
  return 0;
}
