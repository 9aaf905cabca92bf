/*
 * Follows the offsets from the footer to the extension area to the stamp, then compares the bytes
 * the stamp's dimensions call for with those before the footer. A link that is absent or cannot be
 * read ends the search with a pass.
 */
#include "formats/targa/targa_thumbnail.h"

#include <cstdint>
#include <cstring>

#include "formats/shared/byte_order.h"

namespace {

bool read_at(std::FILE* file, long at, unsigned char* buffer, size_t size) {
  return std::fseek(file, at, SEEK_SET) == 0 && std::fread(buffer, 1, size, file) == size;
}

}  // namespace

bool targa_thumbnail_fits(std::FILE* file) {
  unsigned char header[18], footer[26];
  if (!read_at(file, 0, header, sizeof header) || std::fseek(file, 0, SEEK_END) != 0) return true;
  const long size = std::ftell(file);
  const long footer_at = size - static_cast<long>(sizeof footer);
  // The 18 bytes compared are 17 characters and the terminating null.
  if (footer_at < 0 || !read_at(file, footer_at, footer, sizeof footer) ||
      std::memcmp(footer + 8, "TRUEVISION-XFILE.", 18) != 0)
    return true;
  const uint32_t extension_at = little_endian32(footer);
  unsigned char stamp_offset[4];
  if (extension_at == 0 || !read_at(file, static_cast<long>(extension_at) + 486, stamp_offset, 4))
    return true;
  const uint32_t stamp_at = little_endian32(stamp_offset);
  if (stamp_at == 0 || stamp_at >= static_cast<uint32_t>(footer_at)) return true;
  unsigned char stamp_size[2] = {0, 0};
  if (!read_at(file, static_cast<long>(stamp_at), stamp_size, 2)) return true;
  const uint64_t depth = header[16];
  // At 24 bits a 64 by 48 stamp has lines of 192 bytes and needs 2 + 9216.
  const uint64_t line = depth * stamp_size[0] / 8;
  return 2 + line * stamp_size[1] <= static_cast<uint64_t>(footer_at - static_cast<long>(stamp_at));
}
