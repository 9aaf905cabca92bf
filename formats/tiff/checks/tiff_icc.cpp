/*
 * Passes a directory when the tag is absent or comes with both a nonzero count and a pointer.
 */
#include "formats/tiff/checks/tiff_icc.h"

#include "formats/tiff/checks/tiff_from_file.h"

bool tiff_icc_profiles_hold_bytes(std::FILE* file) {
  return every_directory(file, [](TIFF* tiff) {
    uint32_t count = 0;
    void* profile = nullptr;
    return TIFFGetField(tiff, TIFFTAG_ICCPROFILE, &count, &profile) == 0 ||
           (count > 0 && profile != nullptr);
  });
}
