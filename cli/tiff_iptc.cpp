#include "cli/tiff_iptc.h"

#include "cli/tiff_from_file.h"

bool tiff_without_iptc(std::FILE* file) {
  TIFF* tiff = open_tiff(file);
  if (tiff == nullptr) return true;
  bool without = true;
  do {
    uint32_t count = 0;
    void* record = nullptr;
    if (TIFFGetField(tiff, TIFFTAG_RICHTIFFIPTC, &count, &record)) without = false;
  } while (without && TIFFReadDirectory(tiff));
  TIFFClose(tiff);
  return without;
}
