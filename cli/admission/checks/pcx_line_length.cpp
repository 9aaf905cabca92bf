/*
 * Bounds a PCX header's bytes per line from above, by the bytes its width needs plus a fixed
 * slack.
 */
#include "cli/admission/checks/pcx_line_length.h"

#include <cstdint>

bool pcx_lines_fit_width(std::FILE* file) {
  unsigned char header[128];
  if (std::fread(header, 1, sizeof header, file) != sizeof header || header[0] != 0x0A) return true;
  auto word = [&](int at) { return static_cast<int>(header[at] | (header[at + 1] << 8)); };
  const int left = word(4), right = word(8);
  if (left >= right) return true;
  const uint64_t width = static_cast<unsigned>(right - left + 1);
  // Rounded up to whole bytes for one plane: 10 pixels of 8 bits need 10, so up to 42 pass.
  const uint64_t needed = (width * header[3] + 7) / 8;
  return static_cast<uint64_t>(word(66)) <= needed + 32;
}
