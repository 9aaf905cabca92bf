/*
 * Subtracts each padded chunk from the FORM's size until exactly nothing is left.
 */
#include "formats/other/iff_chunks.h"

#include <cstdint>
#include <cstring>

#include "formats/shared/byte_order.h"

bool iff_chunks_fit_form(std::FILE* file) {
  unsigned char head[12];  // "FORM", its size, its type
  if (std::fread(head, 1, sizeof head, file) != sizeof head) return true;
  if (std::memcmp(head, "FORM", 4) != 0 ||
      (std::memcmp(head + 8, "ILBM", 4) != 0 && std::memcmp(head + 8, "PBM ", 4) != 0))
    return true;
  uint32_t left = big_endian32(head + 4);
  // The size counts the 4-byte type, so 4 means no chunks.
  if (left < 4) return false;
  left -= 4;
  long at = 12;
  while (left != 0) {
    unsigned char chunk[8];  // type and size
    if (std::fseek(file, at, SEEK_SET) != 0 ||
        std::fread(chunk, 1, sizeof chunk, file) != sizeof chunk)
      return false;
    uint64_t length = big_endian32(chunk + 4);
    // Odd lengths gain a padding byte: 9 becomes 10, taking 18 with the header. In 64 bits,
    // 0xFFFFFFFF cannot wrap to 0.
    length += length & 1;
    if (length + 8 > left) return false;
    left -= static_cast<uint32_t>(length + 8);
    at += static_cast<long>(length + 8);
  }
  return true;
}
