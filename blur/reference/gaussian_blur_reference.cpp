// The straightforward blur: one scanline, then one column, at a time through
// two line buffers, with the reference convolve_line. The fast gaussian_blur
// must give exactly its bytes.
#include "blur/reference/gaussian_blur_reference.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include "blur/reference/bitmap_lines.h"
#include "blur/reference/convolve_line.h"
#include "blur/reference/gaussian_kernel.h"
#include "blur/reference/palette_and_resolution.h"

namespace {

// The same two passes over 16-bit samples, one channel per pixel.
void blur_samples16(FIBITMAP* source, FIBITMAP* result, const double* kernel,
                    int32_t kernel_length, uint16_t* input_line, uint16_t* output_line) {
  // Both line buffers must hold max(width, height) samples, since rows and columns take turns in
  // them.
  const unsigned width = FreeImage_GetWidth(source);
  const unsigned height = FreeImage_GetHeight(source);
  for (unsigned y = 0; y < height; ++y) {
    read_row16(source, input_line, 0, y, width);
    convolve_line16(kernel, kernel_length, input_line, output_line, static_cast<int32_t>(width));
    write_row16(result, output_line, 0, y, width);
  }
  // Columns are read from the result, not the source, so every row must be finished first. Writing
  // back in place does no harm: the whole column sits in input_line before any of it is
  // overwritten.
  for (unsigned x = 0; x < width; ++x) {
    read_column16(result, input_line, x, 0, height);
    convolve_line16(kernel, kernel_length, input_line, output_line, static_cast<int32_t>(height));
    write_column16(result, output_line, x, 0, height);
  }
}

}  // namespace

// Returns a new bitmap that the caller unloads and leaves the source's pixels alone. A null
// source, a failed allocation or a kernel that cannot be built gives nullptr.
FIBITMAP* gaussian_blur_reference(FIBITMAP* source, double radius) {
  if (source == nullptr) return nullptr;
  const unsigned bits_per_pixel = FreeImage_GetBPP(source);
  const unsigned width = FreeImage_GetWidth(source);
  const unsigned height = FreeImage_GetHeight(source);
  // 24 bits give 3 bytes and 8 bits give 1. A depth below 8 gives 0, which skips both passes
  // further down.
  const unsigned bytes_per_pixel = bits_per_pixel >> 3;

  FIBITMAP* result = allocate_blur_result(source);
  if (result == nullptr) return nullptr;

  double* kernel = nullptr;
  const int32_t kernel_length = make_gaussian_kernel(radius, &kernel);
  // Sized for the longer side: 640 x 480 at 3 bytes needs 1920 bytes. Widening to size_t before
  // the multiplication keeps the product out of 32-bit arithmetic.
  const size_t line_bytes = static_cast<size_t>(std::max(width, height)) * bytes_per_pixel;
  // calloc(0) may return null; a one-byte floor keeps "no memory" unambiguous.
  auto* input_line = static_cast<uint8_t*>(std::calloc(std::max<size_t>(line_bytes, 1), 1));
  auto* output_line = static_cast<uint8_t*>(std::calloc(std::max<size_t>(line_bytes, 1), 1));
  // One check serves all three allocations, because free accepts the null pointers among them. The
  // result bitmap already exists and has to be unloaded here too.
  if (kernel == nullptr || input_line == nullptr || output_line == nullptr) {
    std::free(output_line);
    std::free(input_line);
    std::free(kernel);
    FreeImage_Unload(result);
    return nullptr;
  }

  // The type is tested before the byte count: a 16-bit sample also has 2 bytes per pixel, and the
  // byte passes would blur its halves as separate channels.
  if (has_16_bit_samples(source)) {
    blur_samples16(source, result, kernel, kernel_length, reinterpret_cast<uint16_t*>(input_line),
                   reinterpret_cast<uint16_t*>(output_line));
  } else if (bytes_per_pixel > 0) {
    for (unsigned y = 0; y < height; ++y) {
      read_row(source, input_line, 0, y, width, bytes_per_pixel);
      convolve_line(kernel, kernel_length, input_line, output_line, static_cast<int32_t>(width),
                    static_cast<int32_t>(bytes_per_pixel));
      write_row(result, output_line, 0, y, width, bytes_per_pixel);
    }
    for (unsigned x = 0; x < width; ++x) {
      read_column(result, input_line, x, 0, height, bytes_per_pixel);
      convolve_line(kernel, kernel_length, input_line, output_line, static_cast<int32_t>(height),
                    static_cast<int32_t>(bytes_per_pixel));
      write_column(result, output_line, x, 0, height, bytes_per_pixel);
    }
  }

  std::free(output_line);
  std::free(input_line);
  std::free(kernel);
  copy_palette_and_resolution(source, result, bits_per_pixel);
  return result;
}
