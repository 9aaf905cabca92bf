#include "formats/tiff/checks/tiff_layout.h"

#include "formats/tiff/checks/tiff_from_file.h"

namespace {

bool is_grey_or_palette(uint16_t photometric) {
  return photometric == PHOTOMETRIC_MINISWHITE || photometric == PHOTOMETRIC_MINISBLACK ||
         photometric == PHOTOMETRIC_PALETTE;
}

}  // namespace

bool tiff_samples_fit_bitmap(std::FILE* file) {
  TIFF* tiff = open_tiff(file);
  if (tiff == nullptr) return true;
  uint16_t samples_per_pixel = 1;
  uint16_t bits_per_sample = 1;
  uint16_t photometric = PHOTOMETRIC_MINISBLACK;
  uint16_t planar = PLANARCONFIG_CONTIG;
  TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLESPERPIXEL, &samples_per_pixel);
  TIFFGetFieldDefaulted(tiff, TIFFTAG_BITSPERSAMPLE, &bits_per_sample);
  TIFFGetField(tiff, TIFFTAG_PHOTOMETRIC, &photometric);
  TIFFGetFieldDefaulted(tiff, TIFFTAG_PLANARCONFIG, &planar);
  const bool tiled = TIFFIsTiled(tiff) != 0;
  TIFFClose(tiff);
  // Of the widths under 8 bits its reader takes 1 and 4 only, and pixels of
  // whole bytes only: any other it refuses with a message of its own.
  const unsigned pixel_bits = unsigned{bits_per_sample} * samples_per_pixel;
  if (photometric == PHOTOMETRIC_PALETTE && (bits_per_sample == 1 || bits_per_sample == 4) &&
      pixel_bits > 8 && pixel_bits % 8 == 0)
    return false;
  // 4-bit samples it takes in grey and palette images only.
  const bool packed_planes = planar == PLANARCONFIG_SEPARATE && !tiled && samples_per_pixel == 2 &&
                             (bits_per_sample == 4 || bits_per_sample == 8) &&
                             is_grey_or_palette(photometric) == (bits_per_sample == 4);
  return !packed_planes;
}
