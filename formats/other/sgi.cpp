#include "formats/other/sgi.h"

#include <algorithm>

#include "formats/shared/byte_order.h"

// Magic 474, then storage, bytes per channel, dimension, and the three
// sizes, all big-endian.
bool sgi_claimed_size(std::FILE* file, claimed_size& size) {
  unsigned char header[12];
  if (std::fread(header, 1, sizeof header, file) != sizeof header || big_endian16(header) != 474)
    return false;
  const unsigned channels = std::max(1u, big_endian16(header + 10));
  size.width = big_endian16(header + 6);
  size.height = big_endian16(header + 8);
  size.bits_per_pixel = std::min(channels, 4u) * 8u * std::max<unsigned>(header[3], 1u);
  return true;
}
