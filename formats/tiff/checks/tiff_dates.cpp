/*
 * Compares the length of each date string with the fixed count libtiff declares for its tag. The
 * main directories go first, through every_directory; a second opening then reaches the first
 * directory's Exif tags.
 */
#include "formats/tiff/checks/tiff_dates.h"

#include <cstring>

#include "formats/tiff/checks/tiff_from_file.h"

namespace {

// Whether the string of `tag`, if the directory holds it, fills its field.
bool fills_field(TIFF* tiff, uint32_t tag) {
  const TIFFField* field = TIFFFindField(tiff, tag, TIFF_ANY);
  if (field == nullptr || TIFFFieldDataType(field) != TIFF_ASCII) return true;
  const int length = TIFFFieldReadCount(field);
  const char* text = nullptr;
  if (length <= 0 || !TIFFGetField(tiff, tag, &text) || text == nullptr) return true;
  // The terminator counts: 19 characters fill a field of 20.
  return std::strlen(text) + 1 >= static_cast<size_t>(length);
}

}  // namespace

bool tiff_dates_fill_their_fields(std::FILE* file) {
  if (!every_directory(file, [](TIFF* tiff) { return fills_field(tiff, TIFFTAG_DATETIME); }))
    return false;
  std::rewind(file);
  TIFF* tiff = open_tiff(file);
  if (tiff == nullptr) return true;
  bool fill = true;
  toff_t exif_at = 0;
  // Reading the Exif directory makes it the current one, where fills_field then looks.
  if (TIFFGetField(tiff, TIFFTAG_EXIFIFD, &exif_at) && TIFFReadEXIFDirectory(tiff, exif_at))
    fill =
        fills_field(tiff, EXIFTAG_DATETIMEORIGINAL) && fills_field(tiff, EXIFTAG_DATETIMEDIGITIZED);
  TIFFClose(tiff);
  return fill;
}
