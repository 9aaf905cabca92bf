/*
 * Two checks bound the header's bytes per line, one from below and one from above. Both need the
 * file at its start.
 */
#include "formats/pcx/pcx.h"

#include <cstdint>

#include "formats/shared/byte_order.h"

namespace {

// What both checks take from the 128-byte header.
struct pcx_header {
  int left, right;  // the first and last columns
  unsigned bits_per_pixel;
  unsigned planes;
  uint64_t bytes_per_line;  // of each plane
};

bool read_header(std::FILE* file, pcx_header& header) {
  unsigned char bytes[128];
  if (std::fread(bytes, 1, sizeof bytes, file) != sizeof bytes || bytes[0] != 0x0A) return false;
  header = {static_cast<int>(little_endian16(bytes + 4)),
            static_cast<int>(little_endian16(bytes + 8)), bytes[3], bytes[65],
            little_endian16(bytes + 66)};
  return true;
}

// Both columns count, so 0 to 99 is 100 wide. Callers first pass files with left >= right, which
// keeps the result positive.
uint64_t width_of(const pcx_header& header) {
  return static_cast<unsigned>(header.right - header.left + 1);
}

}  // namespace

bool pcx_planes_hold_width(std::FILE* file) {
  pcx_header header{};
  if (!read_header(file, header)) return true;
  if (header.planes <= 1 || header.left >= header.right) return true;
  // At 1 bit and width 100, 13 bytes hold 104 pixels and pass; 12 hold 96 and fail.
  return header.bytes_per_line * 8 >= width_of(header) * header.bits_per_pixel;
}

bool pcx_lines_fit_width(std::FILE* file) {
  pcx_header header{};
  if (!read_header(file, header) || header.left >= header.right) return true;
  // Rounds up to whole bytes.
  const uint64_t needed = (width_of(header) * header.bits_per_pixel + 7) / 8;
  return header.bytes_per_line <= needed + 32;
}
