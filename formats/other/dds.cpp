/*
 * One helper reads the header for both the check and the claim. It does not rewind, so the file
 * must stand at its start before each call. The claim is written only once the whole header is
 * read.
 */
#include "formats/other/dds.h"

#include <climits>
#include <cstdint>

#include "formats/shared/byte_order.h"

namespace {

// The signature and the surface description: its size, flags, height and
// width.
bool read_size(std::FILE* file, uint32_t& width, uint32_t& height) {
  unsigned char header[20];
  if (std::fread(header, 1, sizeof header, file) != sizeof header) return false;
  height = little_endian32(header + 12);
  width = little_endian32(header + 16);
  return true;
}

}  // namespace

bool dds_size_fits_int(std::FILE* file) {
  uint32_t width = 0, height = 0;
  if (!read_size(file, width, height)) return true;
  return height <= INT_MAX && width <= INT_MAX;
}

bool dds_claimed_size(std::FILE* file, claimed_size& size) {
  uint32_t width = 0, height = 0;
  if (!read_size(file, width, height)) return false;
  size.width = width;
  size.height = height;
  // Set whatever pixel format the file has.
  size.bits_per_pixel = 32;
  return true;
}
