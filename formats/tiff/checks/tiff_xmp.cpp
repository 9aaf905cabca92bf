/*
 * Looks in TIFF directories for an XMP packet that is present but empty.
 */
#include "formats/tiff/checks/tiff_xmp.h"

#include "formats/tiff/checks/tiff_from_file.h"

bool tiff_xmp_packets_hold_bytes(std::FILE* file) {
  return every_directory(file, [](TIFF* tiff) {
    uint32_t count = 0;
    void* packet = nullptr;
    // A return of 0 means no tag, which passes.
    return TIFFGetField(tiff, TIFFTAG_XMLPACKET, &count, &packet) == 0 ||
           (count > 0 && packet != nullptr);
  });
}
