// Bytes at an offset, as a reader of our own takes its input: the program
// hands it its read-once input source, a test a buffer in memory.
#pragma once

#include <cstddef>
#include <cstdint>

struct byte_source {
  const void* context;
  uint64_t size;
  // Copies up to `count` bytes from `offset` on; returns how many there
  // were (fewer only at the end of the source). Safe to call from several
  // threads at once.
  size_t (*read)(const byte_source& source, uint64_t offset, void* buffer, size_t count);
};

// A source over bytes in memory, which must outlive it.
byte_source memory_byte_source(const uint8_t* bytes, size_t size);
