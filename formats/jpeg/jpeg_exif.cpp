#include "formats/jpeg/jpeg_exif.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <set>
#include <vector>

#include "formats/shared/byte_order.h"

namespace {

struct exif_data {
  const std::vector<unsigned char>& bytes;  // from the TIFF header on
  bool big_endian;

  uint32_t read16(uint64_t at) const {
    return big_endian ? big_endian16(&bytes[at]) : little_endian16(&bytes[at]);
  }
  uint32_t read32(uint64_t at) const {
    return big_endian ? big_endian32(&bytes[at]) : little_endian32(&bytes[at]);
  }
};

// Bytes per component of each Exif type, 1 to 12.
constexpr unsigned type_width[13] = {0, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8};

bool starts_with_canon(const std::vector<unsigned char>& bytes, uint64_t at, uint64_t length) {
  const char canon[] = "canon";
  if (length < 5 || at + 5 > bytes.size()) return false;
  for (int i = 0; i < 5; ++i)
    if (std::tolower(bytes[at + i]) != canon[i]) return false;
  return true;
}

// Canon's maker note tags that FreeImage's reader splits into an array of
// 16-bit values, as many as the tag's count, whatever the tag's type.
bool is_canon_array(uint32_t tag) {
  return tag == 0x0001 || tag == 0x0002 || tag == 0x0004 || tag == 0x0012 || tag == 0x00A0 ||
         tag == 0x00E0;
}

struct walk {
  std::set<uint64_t> visited;
  bool canon = false;          // the first directory's Make starts with "Canon"
  uint64_t model_length = 10;  // of its Model, as long as the reader compares if there is none
};

// Where a directory lies, which decides how the reader reads it: the first
// one's next-directory offset is read unchecked, and the entries of Canon's
// maker note (and of the directories it points at) are split as Canon's.
enum class directory_kind { first, sub_directory, canon_note };

bool directory_within(const exif_data& exif, uint64_t at, directory_kind kind, walk& state,
                      int depth) {
  const bool first = kind == directory_kind::first;
  const bool canon_note = kind == directory_kind::canon_note;
  const uint64_t size = exif.bytes.size();
  if (!state.visited.insert(at).second || depth > 16) return true;
  if (at + 2 > size) return false;
  const uint64_t entries = exif.read16(at);
  const uint64_t table_end = at + 2 + 12 * entries;
  // The reader skips a directory whose entries, counted from its start,
  // pass the end; it then still reads the first one's next offset.
  if (at + 12 * entries > size) return !first;
  if (table_end > size || (first && table_end + 4 > size)) return false;
  for (uint64_t e = 0; e < entries; ++e) {
    const uint64_t entry = at + 2 + 12 * e;
    const uint32_t tag = exif.read16(entry);
    const uint32_t type = exif.read16(entry + 2);
    if (type > 12) break;  // type 0 the reader takes for a value of no bytes
    const uint64_t length = uint64_t{exif.read32(entry + 4)} * type_width[type];
    if (length > 0xFFFFFFFFu) continue;
    uint64_t value = entry + 8;
    if (length > 4) {
      value = exif.read32(entry + 8);
      if (value > size || length > size - value) continue;
    }
    // Even one component: the reader reads a 16-bit word from a value of
    // one byte (or of none, for type 0).
    if (canon_note && is_canon_array(tag) && type_width[type] < 2 && exif.read32(entry + 4) > 0)
      return false;
    if (first && tag == 0x010F && type == 2)
      state.canon = starts_with_canon(exif.bytes, value, length);
    if (first && tag == 0x0110) state.model_length = length;
    if (tag == 0x927C) {  // a maker note: Canon's is a directory where its value lies
      // The reader compares up to 12 bytes of it with makers' signatures,
      // and a Sigma or Foveon one's Model with 10 bytes.
      if (value + 12 > size) return false;
      if ((std::memcmp(&exif.bytes[value], "SIGMA\0\0\0", 8) == 0 ||
           std::memcmp(&exif.bytes[value], "FOVEON\0\0", 8) == 0) &&
          state.model_length < 10)
        return false;
      if (state.canon &&
          !directory_within(exif, value, directory_kind::canon_note, state, depth + 1))
        return false;
      continue;
    }
    if (tag != 0x8769 && tag != 0x8825 && tag != 0xA005) continue;  // Exif, GPS, interoperability
    if (value + 4 > size) return false;
    const uint64_t sub = exif.read32(value);
    const directory_kind sub_kind =
        canon_note ? directory_kind::canon_note : directory_kind::sub_directory;
    if (sub < size && !directory_within(exif, sub, sub_kind, state, depth + 1)) return false;
  }
  return true;
}

bool exif_within(const std::vector<unsigned char>& segment) {
  if (segment.size() < 6 || std::memcmp(segment.data(), "Exif\0\0", 6) != 0) return true;
  const std::vector<unsigned char> bytes(segment.begin() + 6, segment.end());
  if (bytes.size() < 8) return true;
  bool big_endian = false;
  if (std::memcmp(bytes.data(), "MM\0\x2A", 4) == 0)
    big_endian = true;
  else if (std::memcmp(bytes.data(), "II\x2A\0", 4) != 0)
    return true;
  const exif_data exif{bytes, big_endian};
  const uint64_t first = exif.read32(4);
  if (first > bytes.size()) return true;
  walk state;
  return directory_within(exif, first, directory_kind::first, state, 0);
}

}  // namespace

bool webp_exif_directories_within(std::FILE* file) {
  char riff[12];
  if (std::fread(riff, 1, sizeof riff, file) != sizeof riff || std::memcmp(riff, "RIFF", 4) != 0 ||
      std::memcmp(riff + 8, "WEBP", 4) != 0)
    return true;
  // Every "EXIF" anywhere in the file, as a chunk's start: libwebpmux's
  // walk of the chunks, which decides which one FreeImage gets, is not
  // worth following.
  std::vector<long> found;
  char block[65536 + 3] = {};
  size_t kept = 0;  // bytes of the last block kept in front of the next
  long block_at = 12;
  for (;;) {
    const size_t got = std::fread(block + kept, 1, sizeof block - kept, file);
    if (got == 0) break;
    const size_t filled = kept + got;
    for (size_t i = 0; i + 4 <= filled; ++i)
      if (std::memcmp(block + i, "EXIF", 4) == 0) found.push_back(block_at + static_cast<long>(i));
    kept = std::min<size_t>(3, filled);
    std::memmove(block, block + filled - kept, kept);
    block_at += static_cast<long>(filled - kept);
  }
  for (const long at : found) {
    unsigned char size[4];
    if (std::fseek(file, at + 4, SEEK_SET) != 0 || std::fread(size, 1, 4, file) != 4) continue;
    // A chunk cut by the end of the file is read as far as it goes.
    std::vector<unsigned char> chunk;
    unsigned char piece[65536];
    for (uint64_t left = little_endian32(size); left > 0;) {
      const size_t got = std::fread(piece, 1, std::min<uint64_t>(left, sizeof piece), file);
      if (got == 0) break;
      chunk.insert(chunk.end(), piece, piece + got);
      left -= got;
    }
    if (!exif_within(chunk)) return false;
  }
  return true;
}

bool jpeg_exif_directories_within(std::FILE* file) {
  if (std::getc(file) != 0xFF || std::getc(file) != 0xD8) return true;
  // Every APP1 segment anywhere in the file: libjpeg finds segments past
  // damaged ones in ways not worth following, and the bytes 0xFF 0xE1
  // cannot occur in compressed data.
  int previous = 0;
  for (int c = std::getc(file); c != EOF; previous = c, c = std::getc(file)) {
    if (previous != 0xFF || c != 0xE1) continue;
    const long resume = std::ftell(file);
    const int high = std::getc(file), low = std::getc(file);
    if (low == EOF) return true;
    const int length = (high << 8 | low) - 2;
    if (length >= 0) {
      std::vector<unsigned char> segment(static_cast<size_t>(length));
      const size_t got = std::fread(segment.data(), 1, segment.size(), file);
      // A segment cut by the end of the file is as libjpeg keeps it.
      segment.resize(got);
      if (!exif_within(segment)) return false;
    }
    if (std::fseek(file, resume, SEEK_SET) != 0) return true;
  }
  return true;
}
