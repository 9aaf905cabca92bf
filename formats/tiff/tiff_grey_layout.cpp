#include "formats/tiff/tiff_grey_layout.h"

#include <algorithm>
#include <cstdint>
#include <limits>

#include "formats/shared/freeimage_resolution.h"

namespace {

// FreeImage allocates with int dimensions.
constexpr uint32_t largest_side = static_cast<uint32_t>(std::numeric_limits<int32_t>::max());

// As FreeImage's reader sets it; out of range, its conversion would be
// undefined: such a file is not taken.
bool read_resolution(TIFF* tiff, tiff_grey_layout& layout) {
  const freeimage_resolution resolution = tiff_resolution_as_freeimage_reads_it(tiff);
  if (!resolution.set) {
    layout.resolution_set = false;
    return true;
  }
  if (!fits_unsigned_int(resolution.dots_per_metre_x) ||
      !fits_unsigned_int(resolution.dots_per_metre_y))
    return false;
  layout.resolution_set = true;
  layout.dots_per_metre_x = static_cast<unsigned>(resolution.dots_per_metre_x);
  layout.dots_per_metre_y = static_cast<unsigned>(resolution.dots_per_metre_y);
  return true;
}

bool has_no_stray_fields(TIFF* tiff) {
  if (TIFFIsBigTIFF(tiff) || TIFFGetTagListCount(tiff) != 0) return false;
  uint16_t sub_count = 0;
  toff_t* sub_offsets = nullptr;
  if (TIFFGetField(tiff, TIFFTAG_SUBIFD, &sub_count, &sub_offsets)) return false;
  uint16_t extra_count = 0;
  uint16_t* extra_types = nullptr;
  return !TIFFGetField(tiff, TIFFTAG_EXTRASAMPLES, &extra_count, &extra_types) || extra_count == 0;
}

bool has_plain_samples(TIFF* tiff, tiff_grey_layout& layout) {
  uint16_t photometric = 0, bits = 0, samples = 1, format = SAMPLEFORMAT_UINT;
  uint16_t planar = 0, fill = 0;
  if (!TIFFGetField(tiff, TIFFTAG_PHOTOMETRIC, &photometric) ||
      (photometric != PHOTOMETRIC_MINISBLACK && photometric != PHOTOMETRIC_MINISWHITE))
    return false;
  layout.minis_white = photometric == PHOTOMETRIC_MINISWHITE;
  // Pillow names no SamplesPerPixel for grey: the default, one.
  TIFFGetField(tiff, TIFFTAG_SAMPLESPERPIXEL, &samples);
  TIFFGetField(tiff, TIFFTAG_SAMPLEFORMAT, &format);
  TIFFGetFieldDefaulted(tiff, TIFFTAG_PLANARCONFIG, &planar);
  TIFFGetFieldDefaulted(tiff, TIFFTAG_FILLORDER, &fill);
  return TIFFGetField(tiff, TIFFTAG_BITSPERSAMPLE, &bits) && bits == 8 && samples == 1 &&
         format == SAMPLEFORMAT_UINT && planar == PLANARCONFIG_CONTIG && fill == FILLORDER_MSB2LSB;
}

bool has_plain_coding(TIFF* tiff, tiff_grey_layout& layout) {
  uint16_t compression = 0;
  TIFFGetFieldDefaulted(tiff, TIFFTAG_COMPRESSION, &compression);
  layout.deflate = compression == COMPRESSION_ADOBE_DEFLATE || compression == COMPRESSION_DEFLATE;
  if (compression == COMPRESSION_NONE) return true;
  if (compression != COMPRESSION_LZW && compression != COMPRESSION_ADOBE_DEFLATE &&
      compression != COMPRESSION_DEFLATE)
    return false;
  // Asked only of a codec that has the field: libtiff reports an error for
  // the others.
  uint16_t predictor = 0;
  TIFFGetFieldDefaulted(tiff, TIFFTAG_PREDICTOR, &predictor);
  return predictor == PREDICTOR_NONE || predictor == PREDICTOR_HORIZONTAL;
}

uint64_t ceiling_ratio(uint64_t a, uint64_t b) { return (a + b - 1) / b; }

bool has_plain_units(TIFF* tiff, tiff_grey_layout& layout) {
  if (TIFFScanlineSize64(tiff) != layout.width) return false;
  layout.tiled = TIFFIsTiled(tiff) != 0;
  layout.rows_per_strip = layout.tile_width = layout.tile_length = 0;
  uint64_t expected_units = 0;
  if (layout.tiled) {
    if (!TIFFGetField(tiff, TIFFTAG_TILEWIDTH, &layout.tile_width) ||
        !TIFFGetField(tiff, TIFFTAG_TILELENGTH, &layout.tile_length) || layout.tile_width == 0 ||
        layout.tile_length == 0)
      return false;
    const uint64_t tile_bytes = uint64_t{layout.tile_width} * layout.tile_length;
    if (tile_bytes > largest_tile_bytes || static_cast<uint64_t>(TIFFTileSize64(tiff)) != tile_bytes ||
        static_cast<uint64_t>(TIFFTileRowSize64(tiff)) != layout.tile_width)
      return false;
    expected_units = ceiling_ratio(layout.width, layout.tile_width) *
                     ceiling_ratio(layout.height, layout.tile_length);
    if (TIFFNumberOfTiles(tiff) != expected_units) return false;
  } else {
    uint32_t rows = 0;
    TIFFGetFieldDefaulted(tiff, TIFFTAG_ROWSPERSTRIP, &rows);
    if (rows == 0) return false;
    layout.rows_per_strip = rows;
    expected_units = ceiling_ratio(layout.height, rows);
    if (TIFFNumberOfStrips(tiff) != expected_units) return false;
  }
  layout.units = static_cast<uint32_t>(expected_units);
  return true;
}

// More pixel bytes than any coding here gives from the coded bytes (LZW
// gives at most 4096 bytes from one code of 9 bits or more, Deflate about
// 1032 from one byte): such a claim is damaged, and would only make the
// reader allocate a bitmap it cannot fill.
constexpr uint64_t largest_expansion = 4096;

// A strip or tile with no bytes, or with bytes beyond the file's end, is
// damaged: FreeImage's reader meets an error or reads less than it asks.
bool units_within(TIFF* tiff, uint32_t units, uint64_t source_size, uint64_t pixel_bytes) {
  uint64_t coded_bytes = 0;
  for (uint32_t unit = 0; unit < units; ++unit) {
    int error = 0;
    const uint64_t offset = TIFFGetStrileOffsetWithErr(tiff, unit, &error);
    if (error != 0) return false;
    const uint64_t count = TIFFGetStrileByteCountWithErr(tiff, unit, &error);
    if (error != 0 || count == 0 || offset > source_size || count > source_size - offset)
      return false;
    coded_bytes = std::min(coded_bytes + count, pixel_bytes);  // no overflow: both below 2^62
  }
  return pixel_bytes / largest_expansion <= coded_bytes;
}

}  // namespace

bool read_tiff_grey_layout(TIFF* tiff, uint64_t source_size, tiff_grey_layout& layout) {
  layout = {};
  if (!has_no_stray_fields(tiff) || !has_plain_samples(tiff, layout) || !has_plain_coding(tiff, layout))
    return false;
  if (!TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &layout.width) ||
      !TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &layout.height) || layout.width == 0 ||
      layout.height == 0 || layout.width > largest_side || layout.height > largest_side)
    return false;
  const uint64_t pixel_bytes = uint64_t{layout.width} * layout.height;
  return has_plain_units(tiff, layout) &&
         units_within(tiff, layout.units, source_size, pixel_bytes) &&
         read_resolution(tiff, layout);
}
