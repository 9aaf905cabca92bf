/*
 * Hands every_directory a test that holds where libtiff finds no IPTC tag.
 */
#include "cli/tiff_iptc.h"

#include "cli/tiff_from_file.h"

bool tiff_without_iptc(std::FILE* file) {
  return every_directory(file, [](TIFF* tiff) {
    uint32_t count = 0;
    void* record = nullptr;
    return TIFFGetField(tiff, TIFFTAG_RICHTIFFIPTC, &count, &record) == 0;
  });
}
