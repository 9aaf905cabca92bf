/*
 * Passes a header whose height and width, compared as unsigned numbers, are at most INT_MAX.
 */
#include "cli/admission/checks/dds_size.h"

#include <climits>
#include <cstdint>

bool dds_size_fits_int(std::FILE* file) {
  unsigned char header[20];  // signature, structure size, flags, height, width
  if (std::fread(header, 1, sizeof header, file) != sizeof header) return true;
  auto little_endian32 = [&](int at) {
    // Widened before shifting, so a top byte of 0x80 or more cannot overflow int.
    return uint32_t{header[at]} | uint32_t{header[at + 1]} << 8 | uint32_t{header[at + 2]} << 16 |
           uint32_t{header[at + 3]} << 24;
  };
  return little_endian32(12) <= INT_MAX && little_endian32(16) <= INT_MAX;
}
