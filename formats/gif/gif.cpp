#include "formats/gif/gif.h"

#include <algorithm>
#include <cstring>

#include "formats/shared/byte_order.h"

namespace {

// Skipping past the end is found out by the next read.
bool skip(std::FILE* file, long count) { return std::fseek(file, count, SEEK_CUR) == 0; }

// A chain of data sub-blocks: length bytes, each followed by that many
// bytes, up to a zero length. False at the end of the file.
bool skip_sub_blocks(std::FILE* file) {
  for (;;) {
    const int length = std::getc(file);
    if (length == EOF) return false;
    if (length == 0) return true;
    if (!skip(file, length)) return false;
  }
}

// The size of the colour table that `flags` announces, in bytes.
long colour_table_bytes(int flags) { return (flags & 0x80) != 0 ? 3L << ((flags & 7) + 1) : 0; }

// The header and logical screen, and past the global colour table.
bool read_screen(std::FILE* file, unsigned char (&screen)[13]) {
  return std::fread(screen, 1, sizeof screen, file) == sizeof screen &&
         skip(file, colour_table_bytes(screen[10]));
}

// Past the extensions up to the next image, whose descriptor it reads.
// False at the trailer, the end of the file or a block unknown to GIF.
bool next_image(std::FILE* file, unsigned char (&descriptor)[9]) {
  for (;;) {
    const int block = std::getc(file);
    if (block == 0x2C)
      return std::fread(descriptor, 1, sizeof descriptor, file) == sizeof descriptor;
    // An extension is its label, then its sub-blocks.
    if (block != 0x21 || std::getc(file) == EOF || !skip_sub_blocks(file)) return false;
  }
}

}  // namespace

bool gif_code_sizes_valid(std::FILE* file) {
  unsigned char screen[13], descriptor[9];
  if (!read_screen(file, screen)) return true;
  // Each image: its descriptor, colour table, code size and data.
  while (next_image(file, descriptor)) {
    if (!skip(file, colour_table_bytes(descriptor[8]))) return true;
    const int code_size = std::getc(file);
    if (code_size == EOF) return true;
    if (code_size < 1 || code_size > 11) return false;
    if (!skip_sub_blocks(file)) return true;
  }
  return true;
}

bool gif_claimed_size(std::FILE* file, claimed_size& size) {
  unsigned char screen[13], descriptor[9];
  if (!read_screen(file, screen) ||
      (std::memcmp(screen, "GIF87a", 6) != 0 && std::memcmp(screen, "GIF89a", 6) != 0) ||
      !next_image(file, descriptor))
    return false;
  size.width = std::max(little_endian16(screen + 6), little_endian16(descriptor + 4));
  size.height = std::max(little_endian16(screen + 8), little_endian16(descriptor + 6));
  size.bits_per_pixel = 8;
  return true;
}
