/*
 * Tests the resolution of TIFF directories, as FreeImage's reader computes it, against the range
 * of unsigned int.
 */
#include "formats/tiff/checks/tiff_resolution.h"

#include "formats/shared/freeimage_resolution.h"
#include "formats/tiff/checks/tiff_from_file.h"

namespace {

bool resolution_fits(TIFF* tiff) {
  const freeimage_resolution resolution = tiff_resolution_as_freeimage_reads_it(tiff);
  // A directory with no resolution set passes, as there is nothing to convert.
  return !resolution.set || (fits_unsigned_int(resolution.dots_per_metre_x) &&
                             fits_unsigned_int(resolution.dots_per_metre_y));
}

}  // namespace

bool tiff_resolutions_fit(std::FILE* file) { return every_directory(file, resolution_fits); }
