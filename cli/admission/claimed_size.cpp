#include "cli/admission/claimed_size.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace {

// Sequential reading from the start of the input.
struct cursor {
  const input_source& source;
  uint64_t offset;
};

bool read_bytes(cursor& file, unsigned char* bytes, size_t count) {
  const size_t got = read_source(file.source, file.offset, bytes, count);
  file.offset += got;
  return got == count;
}

int next_byte(cursor& file) {
  unsigned char byte = 0;
  return read_bytes(file, &byte, 1) ? byte : EOF;
}

// Skipping past the end is found out by the next read.
void skip(cursor& file, uint64_t count) { file.offset += count; }

unsigned little_endian16(const unsigned char* b) { return b[0] | (b[1] << 8u); }
unsigned big_endian16(const unsigned char* b) { return (b[0] << 8u) | b[1]; }
uint32_t little_endian32(const unsigned char* b) {
  return b[0] | (b[1] << 8u) | (b[2] << 16u) | (static_cast<uint32_t>(b[3]) << 24u);
}

bool skip_sub_blocks(cursor& file) {
  for (int length = next_byte(file); length != 0; length = next_byte(file)) {
    if (length == EOF) return false;
    skip(file, static_cast<uint64_t>(length));
  }
  return true;
}

bool read_gif(cursor& file, claimed_size& size) {
  unsigned char screen[13];
  if (!read_bytes(file, screen, sizeof screen) ||
      (std::memcmp(screen, "GIF87a", 6) != 0 && std::memcmp(screen, "GIF89a", 6) != 0))
    return false;
  const unsigned char flags = screen[10];
  if ((flags & 0x80) != 0) skip(file, 3u << ((flags & 7) + 1));
  constexpr int extension = 0x21, image_descriptor = 0x2C;
  for (;;) {
    const int block = next_byte(file);
    if (block == image_descriptor) break;
    // An extension is its label and sub-blocks; anything else ends the
    // search (a trailer before any image, or a damaged file).
    if (block != extension || next_byte(file) == EOF || !skip_sub_blocks(file)) return false;
  }
  unsigned char descriptor[9];
  if (!read_bytes(file, descriptor, sizeof descriptor)) return false;
  size.width = std::max(little_endian16(screen + 6), little_endian16(descriptor + 4));
  size.height = std::max(little_endian16(screen + 8), little_endian16(descriptor + 6));
  size.bits_per_pixel = 8;
  return true;
}

// Magic 474, then storage, bytes per channel, dimension, and the three
// sizes, all big-endian.
bool read_sgi(cursor& file, claimed_size& size) {
  unsigned char header[12];
  if (!read_bytes(file, header, sizeof header) || big_endian16(header) != 474) return false;
  const unsigned channels = std::max(1u, big_endian16(header + 10));
  size.width = big_endian16(header + 6);
  size.height = big_endian16(header + 8);
  size.bits_per_pixel = std::min(channels, 4u) * 8u * std::max<unsigned>(header[3], 1u);
  return true;
}

// The signature and the surface description: its size, flags, height and
// width. FreeImage's loader never looks at the signature (a file named .dds
// whose content tells no format reaches it too), so neither does this.
bool read_dds(cursor& file, claimed_size& size) {
  unsigned char header[20];
  if (!read_bytes(file, header, sizeof header)) return false;
  size.height = little_endian32(header + 12);
  size.width = little_endian32(header + 16);
  size.bits_per_pixel = 32;
  return true;
}

}  // namespace

bool read_claimed_size(FREE_IMAGE_FORMAT format, const input_source& source, claimed_size& size) {
  cursor file{source, 0};
  if (format == FIF_GIF) return read_gif(file, size);
  if (format == FIF_SGI) return read_sgi(file, size);
  if (format == FIF_DDS) return read_dds(file, size);
  return false;
}
