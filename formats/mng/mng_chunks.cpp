/*
 * Both functions walk a stream chunk by chunk, from offset 8 to the first IEND or MEND. They judge
 * a stream cut short in opposite ways: the first fails it, the second passes it. Each seeks to its
 * own start, so they can run in either order.
 */
#include "formats/mng/mng_chunks.h"

#include <cstdint>
#include <cstring>

#include "formats/shared/byte_order.h"

bool mng_chunks_complete(std::FILE* file) {
  if (std::fseek(file, 0, SEEK_END) != 0) return true;
  const long size = std::ftell(file);
  if (size < 0 || std::fseek(file, 8, SEEK_SET) != 0) return true;
  for (;;) {
    unsigned char head[8];  // length, most significant byte first, and name
    if (std::fread(head, 1, sizeof head, file) != sizeof head) return false;
    const uint32_t length = big_endian32(head);
    // The sum is 64-bit so that a huge length cannot wrap: data at 16 with length 13 gives 33.
    const int64_t next = static_cast<int64_t>(std::ftell(file)) + length + 4;  // + its CRC
    if (next > size) return false;
    if (std::memcmp(head + 4, "IEND", 4) == 0 || std::memcmp(head + 4, "MEND", 4) == 0) return true;
    if (std::fseek(file, static_cast<long>(next), SEEK_SET) != 0) return false;
  }
}

bool mng_backgrounds_hold_colours(std::FILE* file) {
  if (std::fseek(file, 8, SEEK_SET) != 0) return true;
  for (;;) {
    unsigned char head[8];
    if (std::fread(head, 1, sizeof head, file) != sizeof head) return true;
    const uint32_t length = big_endian32(head);
    if (std::memcmp(head + 4, "bKGD", 4) == 0 && length < 6) return false;
    if (std::memcmp(head + 4, "IEND", 4) == 0 || std::memcmp(head + 4, "MEND", 4) == 0) return true;
    // Skips the data and CRC.
    if (std::fseek(file, static_cast<long>(length) + 4, SEEK_CUR) != 0) return true;
  }
}
