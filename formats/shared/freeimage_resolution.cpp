/*
 * Turns a TIFF's resolution tags into dots per metre, and tests whether such a value converts to
 * unsigned int.
 */
#include "formats/shared/freeimage_resolution.h"

#include <cstdint>

freeimage_resolution tiff_resolution_as_freeimage_reads_it(TIFF* tiff) {
  float x = 300.0f, y = 300.0f;
  uint16_t unit = RESUNIT_INCH;
  TIFFGetField(tiff, TIFFTAG_RESOLUTIONUNIT, &unit);
  TIFFGetField(tiff, TIFFTAG_XRESOLUTION, &x);
  TIFFGetField(tiff, TIFFTAG_YRESOLUTION, &y);
  if (unit == RESUNIT_NONE && x > 0.0 && y > 0.0) unit = RESUNIT_INCH;
  // The 0.5 makes a later truncation round: 300 dots an inch give 11811.52, so 11811.
  if (unit == RESUNIT_INCH) return {true, x / 0.0254000 + 0.5, y / 0.0254000 + 0.5};
  if (unit == RESUNIT_CENTIMETER) return {true, x * 100.0 + 0.5, y * 100.0 + 0.5};
  return {false, 0, 0};
}

// NaN fails both comparisons.
bool fits_unsigned_int(double value) { return value >= 0.0 && value < 4294967296.0; }
