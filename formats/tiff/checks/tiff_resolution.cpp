#include "cli/admission/checks/tiff_resolution.h"

#include "cli/admission/checks/tiff_from_file.h"

namespace {

bool fits_unsigned(double value) { return value >= 0.0 && value < 4294967296.0; }

// The reader's own arithmetic: 300 dots an inch where a value is missing,
// inches where the unit is missing, or none with both values positive.
bool resolution_fits(TIFF* tiff) {
  float x = 300.0f, y = 300.0f;
  uint16_t unit = RESUNIT_INCH;
  TIFFGetField(tiff, TIFFTAG_RESOLUTIONUNIT, &unit);
  TIFFGetField(tiff, TIFFTAG_XRESOLUTION, &x);
  TIFFGetField(tiff, TIFFTAG_YRESOLUTION, &y);
  if (unit == RESUNIT_NONE && x > 0.0f && y > 0.0f) unit = RESUNIT_INCH;
  if (unit == RESUNIT_INCH)
    return fits_unsigned(x / 0.0254 + 0.5) && fits_unsigned(y / 0.0254 + 0.5);
  if (unit == RESUNIT_CENTIMETER)
    return fits_unsigned(x * 100.0 + 0.5) && fits_unsigned(y * 100.0 + 0.5);
  return true;
}

}  // namespace

bool tiff_resolutions_fit(std::FILE* file) { return every_directory(file, resolution_fits); }
