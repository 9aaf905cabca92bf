/*
 * Judges the first directory alone: 8 bits with 2 samples passes, 8 bits with 3 does not.
 */
#include "cli/admission/checks/tiff_layout.h"

#include "cli/admission/checks/tiff_from_file.h"

bool tiff_may_be_greyscale(std::FILE* file) {
  TIFF* tiff = open_tiff(file);
  if (tiff == nullptr) return true;
  uint16_t samples_per_pixel = 1;
  uint16_t bits_per_sample = 1;
  // The defaulted getter supplies 1 for a missing tag.
  TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLESPERPIXEL, &samples_per_pixel);
  TIFFGetFieldDefaulted(tiff, TIFFTAG_BITSPERSAMPLE, &bits_per_sample);
  TIFFClose(tiff);
  return bits_per_sample == 8 && samples_per_pixel <= 2;
}
