// The threaded bicubic rescale against FreeImage_Rescale under arbitrary
// sizes, ratios, pixels, thread counts and vector paths: every byte, the
// palette and the resolution must be the library's.
#include <FreeImage.h>
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "blur/gaussian_blur.h"
#include "resample/bicubic_rescale.h"
#include "testing/same_pixels.h"

namespace {

// Sides large enough for every window shape (windows of 5 taps up to ratios
// of 1 : 100), small enough for thousands of runs a minute.
constexpr int largest_side = 160;

void require(bool condition) {
  if (!condition) std::abort();
}

bool same_bitmaps(FIBITMAP* a, FIBITMAP* b) {
  if (FreeImage_GetWidth(a) != FreeImage_GetWidth(b) ||
      FreeImage_GetHeight(a) != FreeImage_GetHeight(b) || FreeImage_GetBPP(a) != FreeImage_GetBPP(b) ||
      FreeImage_GetDotsPerMeterX(a) != FreeImage_GetDotsPerMeterX(b) ||
      FreeImage_GetDotsPerMeterY(a) != FreeImage_GetDotsPerMeterY(b))
    return false;
  if (std::memcmp(FreeImage_GetPalette(a), FreeImage_GetPalette(b), 256 * sizeof(RGBQUAD)) != 0)
    return false;
  return same_pixels(a, b);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider input(data, size);
  const int width = input.ConsumeIntegralInRange<int>(1, largest_side);
  const int height = input.ConsumeIntegralInRange<int>(1, largest_side);
  const int out_width = input.ConsumeIntegralInRange<int>(1, largest_side);
  const int out_height = input.ConsumeIntegralInRange<int>(1, largest_side);
  const int threads = input.ConsumeIntegralInRange<int>(1, 8);
  const rescale_loops loops = input.ConsumeBool() ? rescale_loops::widest : rescale_loops::plain;
  FIBITMAP* source = FreeImage_Allocate(width, height, 8);
  require(source != nullptr);
  FreeImage_SetDotsPerMeterX(source, input.ConsumeIntegral<uint16_t>());
  FreeImage_SetDotsPerMeterY(source, input.ConsumeIntegral<uint16_t>());
  // Bytes from the input, repeated to fill the image: short inputs make
  // whole images of runs, edges and noise too.
  const std::vector<uint8_t> bytes = input.ConsumeRemainingBytes<uint8_t>();
  size_t next = 0;
  for (int y = 0; y < height; ++y) {
    BYTE* row = FreeImage_GetScanLine(source, y);
    for (int x = 0; x < width; ++x)
      row[x] = bytes.empty() ? 0 : bytes[next++ % bytes.size()];
  }
  require(rescale_covers(source));
  FIBITMAP* expected = FreeImage_Rescale(source, out_width, out_height, FILTER_BICUBIC);
  FIBITMAP* actual = rescale_bicubic(source, static_cast<unsigned>(out_width),
                                     static_cast<unsigned>(out_height), threads, loops);
  require(expected != nullptr && actual != nullptr);
  require(same_bitmaps(expected, actual));
  FreeImage_Unload(actual);
  FreeImage_Unload(expected);
  FreeImage_Unload(source);
  return 0;
}
