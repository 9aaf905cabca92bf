// Numbers in a file's bytes, most or least significant byte first: the one
// set of readers every layout check and claim uses.
#pragma once

#include <cstdint>

inline uint32_t little_endian16(const unsigned char* bytes) {
  return uint32_t{bytes[0]} | uint32_t{bytes[1]} << 8;
}

inline uint32_t little_endian32(const unsigned char* bytes) {
  return little_endian16(bytes) | little_endian16(bytes + 2) << 16;
}

inline uint32_t big_endian16(const unsigned char* bytes) {
  return uint32_t{bytes[0]} << 8 | uint32_t{bytes[1]};
}

inline uint32_t big_endian32(const unsigned char* bytes) {
  return big_endian16(bytes) << 16 | big_endian16(bytes + 2);
}

// The first `count` bytes (at most 8) as a number in the given order.
inline uint64_t number_in_order(const unsigned char* bytes, int count, bool big_endian) {
  uint64_t value = 0;
  for (int i = 0; i < count; ++i) value = value << 8 | bytes[big_endian ? i : count - 1 - i];
  return value;
}
