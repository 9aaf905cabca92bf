/*
 * Detects 8-bit grey or palette directories without a SamplesPerPixel tag; the file-wide check
 * negates the per-directory test.
 */
#include "formats/tiff/checks/tiff_samples.h"

#include "formats/tiff/checks/tiff_from_file.h"

bool tiff_lacks_samples_per_pixel(TIFF* tiff) {
  uint16_t photometric = 0, bits_per_sample = 0, samples_per_pixel = 0;
  if (!TIFFGetField(tiff, TIFFTAG_PHOTOMETRIC, &photometric)) return false;
  if (photometric != PHOTOMETRIC_MINISBLACK && photometric != PHOTOMETRIC_MINISWHITE &&
      photometric != PHOTOMETRIC_PALETTE)
    return false;
  // TIFFGetField returns 0 for an absent tag, where TIFFGetFieldDefaulted would supply 1 and hide
  // the absence.
  return TIFFGetField(tiff, TIFFTAG_BITSPERSAMPLE, &bits_per_sample) && bits_per_sample == 8 &&
         !TIFFGetField(tiff, TIFFTAG_SAMPLESPERPIXEL, &samples_per_pixel);
}

bool tiff_names_samples_per_pixel(std::FILE* file) {
  return every_directory(file, [](TIFF* tiff) { return !tiff_lacks_samples_per_pixel(tiff); });
}
