/*
 * Copies runs of pixels between a bitmap and a packed line. Rows go over in one memcpy, columns
 * pixel by pixel with a step of one pitch, and the 16-bit calls reuse the byte calls. Nothing here
 * compares x, y or the count with the bitmap's size, so the caller must keep the run inside it.
 */
#include "blur/reference/bitmap_lines.h"

#include <cstring>

namespace {

uint8_t* pixel_address(FIBITMAP* bitmap, uint32_t x, uint32_t y, uint32_t bytes_per_pixel) {
  // Both products are formed in size_t, not in the 32 bits of x and y. With a pitch of 12 and 3
  // bytes per pixel, x = 2, y = 3 lies 36 + 6 = 42 bytes in.
  return FreeImage_GetBits(bitmap) + static_cast<size_t>(y) * FreeImage_GetPitch(bitmap) +
         static_cast<size_t>(x) * bytes_per_pixel;
}

}  // namespace

void read_row(FIBITMAP* bitmap, uint8_t* line, uint32_t x, uint32_t y,
              uint32_t pixel_count, uint32_t bytes_per_pixel) {
  if (pixel_count == 0) return;
  std::memcpy(line, pixel_address(bitmap, x, y, bytes_per_pixel),
              static_cast<size_t>(pixel_count) * bytes_per_pixel);
}

void write_row(FIBITMAP* bitmap, const uint8_t* line, uint32_t x, uint32_t y,
               uint32_t pixel_count, uint32_t bytes_per_pixel) {
  if (pixel_count == 0) return;
  std::memcpy(pixel_address(bitmap, x, y, bytes_per_pixel), line,
              static_cast<size_t>(pixel_count) * bytes_per_pixel);
}

void read_column(FIBITMAP* bitmap, uint8_t* line, uint32_t x, uint32_t y,
                 uint32_t pixel_count, uint32_t bytes_per_pixel) {
  if (pixel_count == 0) return;
  const size_t pitch = FreeImage_GetPitch(bitmap);
  const uint8_t* pixel = pixel_address(bitmap, x, y, bytes_per_pixel);
  // Pixel k lands at k * bytes_per_pixel: with 3 bytes, k = 2 fills bytes 6 to 8 of the line.
  for (uint32_t k = 0; k < pixel_count; ++k, pixel += pitch)
    std::memcpy(line + static_cast<size_t>(k) * bytes_per_pixel, pixel, bytes_per_pixel);
}

void write_column(FIBITMAP* bitmap, const uint8_t* line, uint32_t x, uint32_t y,
                  uint32_t pixel_count, uint32_t bytes_per_pixel) {
  if (pixel_count == 0) return;
  const size_t pitch = FreeImage_GetPitch(bitmap);
  uint8_t* pixel = pixel_address(bitmap, x, y, bytes_per_pixel);
  // Only bytes_per_pixel bytes change in each scanline, so the neighbouring columns keep theirs.
  for (uint32_t k = 0; k < pixel_count; ++k, pixel += pitch)
    std::memcpy(pixel, line + static_cast<size_t>(k) * bytes_per_pixel, bytes_per_pixel);
}

// A 16-bit sample is two bytes of pixel memory, copied whole.
void read_row16(FIBITMAP* bitmap, uint16_t* line, uint32_t x, uint32_t y, uint32_t pixel_count) {
  read_row(bitmap, reinterpret_cast<uint8_t*>(line), x, y, pixel_count, sizeof(uint16_t));
}

void write_row16(FIBITMAP* bitmap, const uint16_t* line, uint32_t x, uint32_t y,
                 uint32_t pixel_count) {
  write_row(bitmap, reinterpret_cast<const uint8_t*>(line), x, y, pixel_count, sizeof(uint16_t));
}

void read_column16(FIBITMAP* bitmap, uint16_t* line, uint32_t x, uint32_t y,
                   uint32_t pixel_count) {
  read_column(bitmap, reinterpret_cast<uint8_t*>(line), x, y, pixel_count, sizeof(uint16_t));
}

void write_column16(FIBITMAP* bitmap, const uint16_t* line, uint32_t x, uint32_t y,
                    uint32_t pixel_count) {
  // Here x still counts samples, since pixel_address scales it by the size passed.
  write_column(bitmap, reinterpret_cast<const uint8_t*>(line), x, y, pixel_count,
               sizeof(uint16_t));
}
