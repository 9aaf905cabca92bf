#include "formats/jxr/jxr_metadata.h"

#include <cstdint>
#include <cstring>
#include <vector>

#include "formats/shared/byte_order.h"

namespace {

// The container is little-endian ("II") whatever the machine.
uint32_t little(const unsigned char* bytes, int count) {
  return static_cast<uint32_t>(number_in_order(bytes, count, false));
}

bool read_at(std::FILE* file, long offset, unsigned char* buffer, size_t count) {
  return offset >= 0 && std::fseek(file, offset, SEEK_SET) == 0 &&
         std::fread(buffer, 1, count, file) == count;
}

enum : uint16_t { type_byte = 1, type_ascii = 2, type_short = 3, type_undefined = 7 };

bool is_text_tag(uint32_t tag) {
  switch (tag) {
    case 0x010D:  // DocumentName
    case 0x010E:  // ImageDescription
    case 0x010F:  // CameraMake
    case 0x0110:  // CameraModel
    case 0x011D:  // PageName
    case 0x0131:  // Software
    case 0x0132:  // DateTime
    case 0x013B:  // Artist
    case 0x013C:  // HostComputer
    case 0x8298:  // Copyright
      return true;
    default:
      return false;
  }
}

// The entry's bytes as ReadBinaryData takes them: in the entry itself up to
// four, else at its offset. False when the file does not hold them.
bool entry_bytes(std::FILE* file, uint32_t count, uint32_t value, std::vector<unsigned char>& out) {
  if (count <= 4) {
    out.resize(count);
    for (uint32_t i = 0; i < count; ++i) out[i] = static_cast<unsigned char>(value >> (8 * i));
    return true;
  }
  // Only what the file can hold is read, and so allocated.
  if (std::fseek(file, 0, SEEK_END) != 0) return false;
  const long size = std::ftell(file);
  if (size < 0 || value > static_cast<unsigned long>(size) ||
      count > static_cast<unsigned long>(size) - value)
    return false;
  out.resize(count);
  return read_at(file, static_cast<long>(value), out.data(), count);
}

// FreeImage's reader converts the resolution, a float of dots an inch, to an
// unsigned int of dots a metre, undefined out of its range (NaN too).
bool resolution_converts(uint32_t bits) {
  float dots_an_inch = 0.0f;
  std::memcpy(&dots_an_inch, &bits, sizeof dots_an_inch);
  const float dots_a_metre = dots_an_inch / 0.0254F + 0.5F;
  return dots_a_metre > -1.0f && dots_a_metre < 4294967296.0f;
}

// The tags jxrlib's container reader knows; of any other it prints a line on
// standard error, which stays the program's own (and silent).
bool is_known_tag(uint32_t tag) {
  if (is_text_tag(tag)) return true;
  switch (tag) {
    case 0x0129: case 0x4746: case 0x4749: case 0x9C9B:  // page number, ratings, caption
    case 0x02BC: case 0x83BB: case 0x8649: case 0x8769:  // XMP, IPTC, Photoshop, Exif
    case 0x8825: case 0x8773:                            // GPS, ICC profile
    case 0xBC01: case 0xBC02: case 0xBC03: case 0xBC04:  // pixel format ... image type
    case 0xBC80: case 0xBC81: case 0xBC82: case 0xBC83:  // size, resolution
    case 0xBCC0: case 0xBCC1: case 0xBCC2: case 0xBCC3:  // image and alpha data
    case 0xBCC4: case 0xBCC5:                            // data discarded
      return true;
    default:
      return false;
  }
}

bool entry_sound(std::FILE* file, uint32_t tag, uint32_t type, uint32_t count, uint32_t value) {
  if (!is_known_tag(tag)) return false;
  std::vector<unsigned char> bytes;
  if (is_text_tag(tag))
    return type == type_ascii && count > 0 && entry_bytes(file, count, value, bytes) &&
           bytes[count - 1] == 0;
  switch (tag) {
    case 0x0129:  // PageNumber: two shorts
      return type == type_short && count == 2;
    case 0x4746:  // RatingStars
    case 0x4749:  // RatingValue
      return type == type_short && count == 1;
    case 0x9C9B:  // Caption: UTF-16 with its null, as bytes
      return (type == type_byte || type == type_undefined) && count >= 2 &&
             entry_bytes(file, count, value, bytes) && bytes[(count / 2 - 1) * 2] == 0 &&
             bytes[(count / 2 - 1) * 2 + 1] == 0;
    case 0xBC02:  // Transformation
      return count != 1 || value < 8;
    case 0xBC82:  // WidthResolution
    case 0xBC83:  // HeightResolution
      return count != 1 || resolution_converts(value);
    default:
      return true;
  }
}

// Calls `entry_passes` with each entry of the first directory until one
// fails; true when all pass, or when the file is no JPEG XR container.
template <typename Check>
bool every_entry(std::FILE* file, Check entry_passes) {
  unsigned char header[8];
  if (!read_at(file, 0, header, sizeof header)) return true;
  if (header[0] != 'I' || header[1] != 'I' || header[2] != 0xBC || header[3] > 1) return true;
  const uint32_t directory = little(header + 4, 4);
  unsigned char count_bytes[2];
  if (directory > 0x7FFFFFFF || !read_at(file, static_cast<long>(directory), count_bytes, 2))
    return true;
  const uint32_t entries = little(count_bytes, 2);
  if (entries == 0 || entries == 0xFFFF) return true;
  for (uint32_t i = 0; i < entries; ++i) {
    unsigned char entry[12];
    // The reader stops at the first entry it cannot read.
    if (!read_at(file, static_cast<long>(directory) + 2 + 12 * static_cast<long>(i), entry, 12))
      return true;
    if (!entry_passes(little(entry, 2), little(entry + 2, 2), little(entry + 4, 4),
                      little(entry + 8, 4)))
      return false;
  }
  return true;
}

}  // namespace

bool jxr_metadata_readable(std::FILE* file) {
  return every_entry(file, [](uint32_t tag, uint32_t, uint32_t, uint32_t) {
    switch (tag) {
      case 0x0129:  // PageNumber
      case 0x4746:  // RatingStars
      case 0x4749:  // RatingValue
      case 0x9C9B:  // Caption
      case 0x02BC:  // XMP
      case 0x83BB:  // IPTC
      case 0x8649:  // Photoshop
      case 0x8769:  // Exif
      case 0x8825:  // GPS
      case 0x8773:  // ICC profile
        return false;
      default:
        return !is_text_tag(tag);
    }
  });
}

bool jxr_metadata_entries_sound(std::FILE* file) {
  return every_entry(file, [file](uint32_t tag, uint32_t type, uint32_t count, uint32_t value) {
    return entry_sound(file, tag, type, count, value);
  });
}

