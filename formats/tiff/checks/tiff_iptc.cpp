#include "formats/tiff/checks/tiff_iptc.h"

#include <cstdint>
#include <cstring>

#include "formats/tiff/checks/tiff_from_file.h"

namespace {

// Whether FreeImage's read_iptc_profile, given `length` bytes of `profile`
// (four times the `held` there are), reads only bytes that are there: the
// same steps, each index checked before it is read.
bool iptc_walk_within(const uint8_t* profile, uint64_t held, uint64_t length) {
  bool within = true;
  auto at = [&](uint64_t index) -> int {
    if (index >= held) within = false;
    return within ? profile[index] : -1;
  };
  if (length == 0) return true;
  if (length > 8) {
    // memcmp with "Adobe_CM" may read all eight bytes.
    for (uint64_t i = 0; i < 8 && within; ++i) at(i);
    if (!within) return false;
    if (std::memcmp(profile, "Adobe_CM", 8) == 0) return true;
  }
  uint64_t offset = 0;
  while (offset < length - 1) {
    const bool marker = at(offset) == 0x1C && at(offset + 1) == 0x02;
    if (!within) return false;
    if (marker) break;
    ++offset;
  }
  while (offset < length) {
    if (at(offset) != 0x1C) break;
    if (offset + 5 >= length) break;
    ++offset;
    const int directory_type = at(offset);
    const int tag_type = at(offset + 1);
    const int high = at(offset + 2);
    const int low = at(offset + 3);
    if (!within) return false;
    offset += 4;
    const uint64_t count = static_cast<uint64_t>(high) << 8 | static_cast<uint64_t>(low);
    if (offset + count > length) break;
    if (count == 0) continue;
    if (directory_type == 2 && tag_type == 0) at(offset + 1);  // the record version: two bytes
    at(offset + count - 1);
    if (!within) return false;
    offset += count;
  }
  return within;
}

}  // namespace

bool tiff_iptc_read_within(TIFF* tiff) {
  uint32_t count = 0;
  uint8_t* profile = nullptr;
  if (TIFFGetField(tiff, TIFFTAG_RICHTIFFIPTC, &count, &profile) != 1) return true;
  if (count == 0) return true;
  if (profile == nullptr || TIFFIsByteSwapped(tiff) != 0) return false;
  return iptc_walk_within(profile, count, uint64_t{4} * count);
}

bool tiff_iptc_records_read_within(std::FILE* file) {
  return every_directory(file, tiff_iptc_read_within);
}
