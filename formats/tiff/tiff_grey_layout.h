// The TIFF layouts our grey reader takes, and what FreeImage's reader makes
// of their fields, read from the first directory with libtiff.
#pragma once

#include <tiffio.h>

#include <cstdint>

// The largest tile the reader decodes: each thread holds one.
constexpr uint64_t largest_tile_bytes = uint64_t{16} << 20;

struct tiff_grey_layout {
  uint32_t width;
  uint32_t height;
  bool minis_white;
  bool tiled;
  // Deflate strips are read as FreeImage reads them, one after another
  // through one buffer (see tiff_grey_reader.cpp).
  bool deflate;
  uint32_t rows_per_strip;  // strips: all rows but the last strip's
  uint32_t tile_width;      // tiles
  uint32_t tile_length;
  uint32_t units;           // strips or tiles
  // Dots per metre as FreeImage's reader sets them; unset leaves the
  // allocation's own.
  bool resolution_set;
  unsigned dots_per_metre_x;
  unsigned dots_per_metre_y;

  bool operator==(const tiff_grey_layout&) const = default;
};

// Whether the directory `tiff` is at holds an image this reader takes, and
// if so its layout. Taken: classic TIFF; 8 bits, one sample (SamplesPerPixel
// 1 or absent), MinIsBlack or MinIsWhite, unsigned samples, contiguous,
// FillOrder 1, no ExtraSamples; no compression, LZW, or Deflate with
// predictor 1 or 2; strips, or tiles of at most largest_tile_bytes; every
// strip or tile non-empty and within the `source_size` bytes of the file; a
// resolution FreeImage converts in range; and no tag that FreeImage's reader
// turns into anything but pixels, palette and resolution: no tag libtiff
// keeps outside its core fields (metadata, ICC profile, XMP, IPTC, Photoshop
// resources, Exif and GPS directories, GeoTIFF keys, unknown tags) and no
// SubIFDs (read as a thumbnail).
bool read_tiff_grey_layout(TIFF* tiff, uint64_t source_size, tiff_grey_layout& layout);
