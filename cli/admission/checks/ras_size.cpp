#include "cli/admission/checks/ras_size.h"

#include <climits>
#include <cstdint>

bool ras_size_fits_int(std::FILE* file) {
  unsigned char header[12];  // signature, width, height
  if (std::fread(header, 1, sizeof header, file) != sizeof header) return true;
  auto big_endian32 = [&](int at) {
    return uint32_t{header[at]} << 24 | uint32_t{header[at + 1]} << 16 |
           uint32_t{header[at + 2]} << 8 | uint32_t{header[at + 3]};
  };
  return big_endian32(4) <= INT_MAX && big_endian32(8) <= INT_MAX;
}
