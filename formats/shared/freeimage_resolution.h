// A TIFF's resolution as FreeImage's TIFF reader works it out, for the
// check that refuses what it cannot convert and for our own reader, which
// must set what it sets.
#pragma once

#include <tiffio.h>

// FreeImage's ReadResolution, step for step: 300 dots an inch where a value
// is missing, inches where the unit is missing, or none with both values
// positive; any other unit leaves the bitmap's own (`set` false). The dots
// per metre are before the reader converts them to unsigned int, which is
// undefined for a value out of that range (see fits_unsigned_int).
struct freeimage_resolution {
  bool set;
  double dots_per_metre_x;
  double dots_per_metre_y;
};
freeimage_resolution tiff_resolution_as_freeimage_reads_it(TIFF* tiff);

// Whether a conversion of `value` to unsigned int is defined.
bool fits_unsigned_int(double value);
