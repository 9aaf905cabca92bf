/*
 * Looks up metadata through libtiff and fails a file where a tag is present but comes with a zero
 * count or a null pointer. The XMP and ICC checks ask for one tag in each directory visited; the
 * last check goes through the tags libtiff lists, then opens the file again for the Exif
 * directory.
 */
#include "formats/tiff/checks/tiff_empty_metadata.h"

#include "formats/tiff/checks/tiff_from_file.h"

bool tiff_xmp_packets_hold_bytes(std::FILE* file) {
  return every_directory(file, [](TIFF* tiff) {
    uint32_t count = 0;
    void* packet = nullptr;
    return TIFFGetField(tiff, TIFFTAG_XMLPACKET, &count, &packet) == 0 ||
           (count > 0 && packet != nullptr);
  });
}

bool tiff_icc_profiles_hold_bytes(std::FILE* file) {
  return every_directory(file, [](TIFF* tiff) {
    uint32_t count = 0;
    void* profile = nullptr;
    return TIFFGetField(tiff, TIFFTAG_ICCPROFILE, &count, &profile) == 0 ||
           (count > 0 && profile != nullptr);
  });
}

namespace {

// The tags libtiff keeps apart from its own fields (the Exif directory's,
// and those it does not know) are the ones it lists.
bool listed_tags_hold_values(TIFF* tiff) {
  const int count = TIFFGetTagListCount(tiff);
  for (int i = 0; i < count; ++i) {
    const uint32_t tag = TIFFGetTagListEntry(tiff, i);
    const TIFFField* field = TIFFFieldWithTag(tiff, tag);
    // Fields without a count take other arguments in TIFFGetField, so the calls below would not
    // suit them.
    if (field == nullptr || !TIFFFieldPassCount(field)) continue;
    void* values = nullptr;
    uint32_t values_count = 0;
    int got = 0;
    // TIFFGetField writes through the pointer it is given, so the count's width must match: 32
    // bits for TIFF_VARIABLE2, 16 otherwise.
    if (TIFFFieldReadCount(field) == TIFF_VARIABLE2) {
      got = TIFFGetField(tiff, tag, &values_count, &values);
    } else {
      uint16_t short_count = 0;
      got = TIFFGetField(tiff, tag, &short_count, &values);
      values_count = short_count;
    }
    if (got == 1 && (values_count == 0 || values == nullptr)) return false;
  }
  return true;
}

}  // namespace

bool tiff_tags_hold_values(std::FILE* file) {
  if (!every_directory(file, listed_tags_hold_values)) return false;
  if (std::fseek(file, 0, SEEK_SET) != 0) return true;
  TIFF* tiff = open_tiff(file);
  if (tiff == nullptr) return true;
  toff_t exif_at = 0;
  // The order matters: the Exif directory must be current before its tags are listed.
  const bool passes = !TIFFGetField(tiff, TIFFTAG_EXIFIFD, &exif_at) ||
                      !TIFFReadEXIFDirectory(tiff, exif_at) || listed_tags_hold_values(tiff);
  TIFFClose(tiff);
  return passes;
}
