// Writes a TIFF stack of the timing picture: <pages> pages of <width> x
// <height>, uncompressed, each page's pixels shifted by its number so that
// no two are alike, written page by page so that only one is in memory.
#include <tiffio.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "bench/bench_image.h"

int main(int argc, char** argv) {
  if (argc != 5) {
    std::printf("Usage : shadefix_make_bench_stack <output.tif> <pages> <width> <height>\n");
    return 2;
  }
  const int pages = std::atoi(argv[2]);
  const int width = std::atoi(argv[3]);
  const int height = std::atoi(argv[4]);
  FIBITMAP* picture = make_bench_image(width, height);
  TIFF* tiff = picture != nullptr ? TIFFOpen(argv[1], "w") : nullptr;
  if (tiff == nullptr) {
    std::printf("Could not write \"%s\".\n", argv[1]);
    return 1;
  }
  std::vector<uint8_t> row(static_cast<size_t>(width));
  bool written = true;
  for (int page = 0; page < pages && written; ++page) {
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, width);
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, height);
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
    TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, 64);
    // TIFF rows run top to bottom, FreeImage scanlines bottom to top.
    for (int y = 0; y < height && written; ++y) {
      const BYTE* line = FreeImage_GetScanLine(picture, height - 1 - y);
      for (int x = 0; x < width; ++x) row[x] = static_cast<uint8_t>(line[x] + page);
      written = TIFFWriteScanline(tiff, row.data(), static_cast<uint32_t>(y), 0) >= 0;
    }
    written = written && TIFFWriteDirectory(tiff) != 0;
  }
  TIFFClose(tiff);
  FreeImage_Unload(picture);
  if (!written) {
    std::printf("Could not write \"%s\".\n", argv[1]);
    return 1;
  }
  return 0;
}
