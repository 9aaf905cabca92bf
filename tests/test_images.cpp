/*
 * Builds FreeImage bitmaps from per-pixel callbacks or raw bytes, reads their pixels back, and
 * moves them to and from disk. The in-memory builders and the byte reader count y in FreeImage's
 * scanline order, bottom row first, so bytes given to one come back in the same order from the
 * other. Grey-and-alpha TIFFs are written with libtiff directly, with rows flipped to keep that
 * same y. Failed writes through FreeImage are thrown as exceptions.
 */
#include "tests/test_images.h"

#include <tiffio.h>

#include <cstring>
#include <stdexcept>

bitmap_ptr make_grey(unsigned width, unsigned height,
                     const std::function<uint8_t(unsigned x, unsigned y)>& pixel) {
  bitmap_ptr bitmap(FreeImage_Allocate(static_cast<int>(width), static_cast<int>(height), 8));
  RGBQUAD* palette = FreeImage_GetPalette(bitmap.get());
  // Equal channels make each index its own grey level: a pixel byte of 60 shows as (60, 60, 60).
  for (int i = 0; i < 256; ++i)
    palette[i].rgbRed = palette[i].rgbGreen = palette[i].rgbBlue = static_cast<BYTE>(i);
  for (unsigned y = 0; y < height; ++y) {
    BYTE* row = FreeImage_GetScanLine(bitmap.get(), static_cast<int>(y));
    for (unsigned x = 0; x < width; ++x) row[x] = pixel(x, y);
  }
  return bitmap;
}

bitmap_ptr make_grey16(unsigned width, unsigned height,
                       const std::function<uint16_t(unsigned x, unsigned y)>& sample) {
  bitmap_ptr bitmap(
      FreeImage_AllocateT(FIT_UINT16, static_cast<int>(width), static_cast<int>(height), 16));
  for (unsigned y = 0; y < height; ++y) {
    // Scanlines come as bytes; the cast makes x count samples, so sample 3 lies at bytes 6 and 7.
    auto* row = reinterpret_cast<uint16_t*>(FreeImage_GetScanLine(bitmap.get(), static_cast<int>(y)));
    for (unsigned x = 0; x < width; ++x) row[x] = sample(x, y);
  }
  return bitmap;
}

bitmap_ptr make_bitmap(unsigned width, unsigned height, unsigned bits_per_pixel,
                       const std::vector<uint8_t>& bytes) {
  bitmap_ptr bitmap(FreeImage_Allocate(static_cast<int>(width), static_cast<int>(height),
                                       static_cast<int>(bits_per_pixel)));
  // Source rows are packed, while FreeImage pads scanlines to 4 bytes: 3 pixels at 24 bits take 9
  // bytes here but 12 in the bitmap, so rows are copied one by one.
  const size_t row_bytes = static_cast<size_t>(width) * (bits_per_pixel / 8);
  for (unsigned y = 0; y < height; ++y)
    std::memcpy(FreeImage_GetScanLine(bitmap.get(), static_cast<int>(y)),
                bytes.data() + y * row_bytes, row_bytes);
  return bitmap;
}

std::vector<uint8_t> pixel_bytes(FIBITMAP* bitmap) {
  const unsigned height = FreeImage_GetHeight(bitmap);
  const size_t row_bytes = static_cast<size_t>(FreeImage_GetWidth(bitmap)) *
                           (FreeImage_GetBPP(bitmap) / 8);
  std::vector<uint8_t> bytes;
  for (unsigned y = 0; y < height; ++y) {
    const BYTE* row = FreeImage_GetScanLine(bitmap, static_cast<int>(y));
    bytes.insert(bytes.end(), row, row + row_bytes);
  }
  return bytes;
}

bitmap_ptr load(const std::string& path) {
  // The format is found from the file's leading bytes, not from its extension.
  const FREE_IMAGE_FORMAT format = FreeImage_GetFileType(path.c_str(), 0);
  return bitmap_ptr(FreeImage_Load(format, path.c_str(), 0));
}

void save(FIBITMAP* bitmap, FREE_IMAGE_FORMAT format, const std::string& path, int flags) {
  if (!FreeImage_Save(format, bitmap, path.c_str(), flags))
    throw std::runtime_error("could not save test image " + path);
}

void write_grey_alpha_tiff(const std::string& path, unsigned width, unsigned height,
                           const std::function<uint8_t(unsigned x, unsigned y)>& pixel) {
  TIFF* tiff = TIFFOpen(path.c_str(), "w");
  if (tiff == nullptr) throw std::runtime_error("could not write " + path);
  const uint16_t extra[1] = {EXTRASAMPLE_UNASSALPHA};
  TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, width);
  TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, height);
  TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 2);
  // Marks the second of the two samples as alpha not multiplied into the grey.
  TIFFSetField(tiff, TIFFTAG_EXTRASAMPLES, 1, extra);
  TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
  TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, height);
  std::vector<uint8_t> row(static_cast<size_t>(width) * 2);
  // TIFF rows run top to bottom, FreeImage scanlines bottom to top.
  for (unsigned r = 0; r < height; ++r) {
    // With height 3, file row 0 takes y 2 and row 2 takes y 0.
    const unsigned y = height - 1 - r;
    for (unsigned x = 0; x < width; ++x) {
      row[2 * x] = pixel(x, y);
      // Alpha is fully opaque throughout, so only the grey varies.
      row[2 * x + 1] = 255;
    }
    TIFFWriteScanline(tiff, row.data(), r, 0);
  }
  TIFFClose(tiff);
}
