// Small test bitmaps made with FreeImage, and ways to look at their pixels.
#pragma once

#include <FreeImage.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

struct bitmap_deleter {
  void operator()(FIBITMAP* bitmap) const { FreeImage_Unload(bitmap); }
};
using bitmap_ptr = std::unique_ptr<FIBITMAP, bitmap_deleter>;

// 8-bit greyscale (black-to-white palette); pixel(x, y) gives each byte,
// y counting scanlines in memory order.
bitmap_ptr make_grey(unsigned width, unsigned height,
                     const std::function<uint8_t(unsigned x, unsigned y)>& pixel);

// 16-bit greyscale (FIT_UINT16); sample(x, y) gives each value.
bitmap_ptr make_grey16(unsigned width, unsigned height,
                       const std::function<uint16_t(unsigned x, unsigned y)>& sample);

// A bitmap of any depth with the given pixel bytes, bytes_per_pixel each,
// written scanline by scanline (padding excluded).
bitmap_ptr make_bitmap(unsigned width, unsigned height, unsigned bits_per_pixel,
                       const std::vector<uint8_t>& pixel_bytes);

// Pixel bytes scanline by scanline, padding excluded.
std::vector<uint8_t> pixel_bytes(FIBITMAP* bitmap);

// Reads an image the way a user's viewer would.
bitmap_ptr load(const std::string& path);

void save(FIBITMAP* bitmap, FREE_IMAGE_FORMAT format, const std::string& path, int flags = 0);

// A TIFF with a grey and an alpha sample per pixel, as some tools write
// greyscale images; FreeImage loads it as 8-bit greyscale marked transparent.
void write_grey_alpha_tiff(const std::string& path, unsigned width, unsigned height,
                           const std::function<uint8_t(unsigned x, unsigned y)>& pixel);
