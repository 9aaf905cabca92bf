/*
 * Compares, in bits, what one plane's line holds with what the image's width needs, from the
 * header alone.
 */
#include "cli/admission/checks/pcx_planes.h"

#include <cstdint>

bool pcx_planes_hold_width(std::FILE* file) {
  unsigned char header[128];
  if (std::fread(header, 1, sizeof header, file) != sizeof header || header[0] != 0x0A) return true;
  auto word = [&](int at) { return static_cast<int>(header[at] | (header[at + 1] << 8)); };
  const int left = word(4), right = word(8);
  const unsigned bits_per_pixel = header[3], planes = header[65];
  const uint64_t bytes_per_line = static_cast<unsigned>(word(66));
  // Leaving here when left >= right also keeps the width below from wrapping as an unsigned
  // number.
  if (planes <= 1 || left >= right) return true;
  const uint64_t width = static_cast<unsigned>(right - left + 1);
  return bytes_per_line * 8 >= width * bits_per_pixel;
}
