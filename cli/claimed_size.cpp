/*
 * Reads the size a GIF, SGI or DDS file claims from its header bytes, without decoding a pixel.
 * read_claimed_size opens the file and hands it to one reader by format, which takes its bytes in
 * file order from the start. A reader fills in the size only after its last read and check have
 * passed, so a false return leaves the caller's value as it was.
 */
#include "cli/claimed_size.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>

namespace {

struct file_closer {
  void operator()(FILE* file) const { std::fclose(file); }
};
using file_ptr = std::unique_ptr<FILE, file_closer>;

bool read_bytes(FILE* file, unsigned char* bytes, size_t count) {
  return std::fread(bytes, 1, count, file) == count;
}

unsigned little_endian16(const unsigned char* b) { return b[0] | (b[1] << 8u); }
unsigned big_endian16(const unsigned char* b) { return (b[0] << 8u) | b[1]; }
uint32_t little_endian32(const unsigned char* b) {
  // The top byte is widened first because shifting a promoted int by 24 could reach its sign bit;
  // the lower three bytes always fit.
  return b[0] | (b[1] << 8u) | (b[2] << 16u) | (static_cast<uint32_t>(b[3]) << 24u);
}

// Each sub-block is a length byte and that many bytes of data, and a zero length ends the chain.
// Seeking past the end of the file can succeed, so a truncated chain is noticed at the next length
// byte, which reads as EOF.
bool skip_sub_blocks(FILE* file) {
  for (int length = std::fgetc(file); length != 0; length = std::fgetc(file)) {
    if (length == EOF || std::fseek(file, length, SEEK_CUR) != 0) return false;
  }
  return true;
}

bool read_gif(FILE* file, claimed_size& size) {
  unsigned char screen[13];
  if (!read_bytes(file, screen, sizeof screen) ||
      (std::memcmp(screen, "GIF87a", 6) != 0 && std::memcmp(screen, "GIF89a", 6) != 0))
    return false;
  const unsigned char flags = screen[10];
  // The low three bits give the global palette's size as a power of two: a value of 7 means 256
  // entries of 3 bytes, so 3 << 8 = 768 bytes are skipped.
  if ((flags & 0x80) != 0 && std::fseek(file, 3L << ((flags & 7) + 1), SEEK_CUR) != 0) return false;
  constexpr int extension = 0x21, image_descriptor = 0x2C;
  for (;;) {
    const int block = std::fgetc(file);
    if (block == image_descriptor) break;
    // An extension is its label and sub-blocks; anything else ends the
    // search (a trailer before any image, or a damaged file).
    if (block != extension || std::fgetc(file) == EOF || !skip_sub_blocks(file)) return false;
  }
  unsigned char descriptor[9];
  if (!read_bytes(file, descriptor, sizeof descriptor)) return false;
  // The screen and the first image each state a size and may disagree, so the larger of each side
  // is taken: a 10x10 screen with a 500x20 image claims 500x20.
  size.width = std::max(little_endian16(screen + 6), little_endian16(descriptor + 4));
  size.height = std::max(little_endian16(screen + 8), little_endian16(descriptor + 6));
  size.bits_per_pixel = 8;
  return true;
}

// Magic 474, then storage, bytes per channel, dimension, and the three
// sizes, all big-endian.
bool read_sgi(FILE* file, claimed_size& size) {
  unsigned char header[12];
  if (!read_bytes(file, header, sizeof header) || big_endian16(header) != 474) return false;
  const unsigned channels = std::max(1u, big_endian16(header + 10));
  size.width = big_endian16(header + 6);
  size.height = big_endian16(header + 8);
  // Channels count as 1 to 4 and a zero byte width as 1, so the depth is never zero: 6 channels of
  // 2 bytes give 4 * 8 * 2 = 64 bits.
  size.bits_per_pixel = std::min(channels, 4u) * 8u * std::max<unsigned>(header[3], 1u);
  return true;
}

// "DDS " and the surface description: its size, flags, height and width.
bool read_dds(FILE* file, claimed_size& size) {
  unsigned char header[20];
  if (!read_bytes(file, header, sizeof header) || std::memcmp(header, "DDS ", 4) != 0) return false;
  size.height = little_endian32(header + 12);
  size.width = little_endian32(header + 16);
  // The depth is fixed at 32 bits and not read from the file.
  size.bits_per_pixel = 32;
  return true;
}

}  // namespace

bool read_claimed_size(FREE_IMAGE_FORMAT format, const char* path, claimed_size& size) {
  if (format != FIF_GIF && format != FIF_SGI && format != FIF_DDS) return false;
  const file_ptr file(std::fopen(path, "rb"));
  if (file == nullptr) return false;
  if (format == FIF_GIF) return read_gif(file.get(), size);
  if (format == FIF_SGI) return read_sgi(file.get(), size);
  return read_dds(file.get(), size);
}
