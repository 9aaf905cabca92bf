/*
 * Compares the big-endian width and height unsigned, so that values from 2147483648 on are seen as
 * too large.
 */
#include "formats/other/ras_size.h"

#include <climits>
#include <cstdint>

#include "formats/shared/byte_order.h"

bool ras_size_fits_int(std::FILE* file) {
  unsigned char header[12];  // signature, width, height
  if (std::fread(header, 1, sizeof header, file) != sizeof header) return true;
  return big_endian32(header + 4) <= INT_MAX && big_endian32(header + 8) <= INT_MAX;
}
