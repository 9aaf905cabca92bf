/*
 * Serves reads from a buffer in memory, finding the bytes through the context pointer.
 */
#include "formats/shared/byte_source.h"

#include <algorithm>
#include <cstring>

namespace {

size_t read_memory(const byte_source& source, uint64_t offset, void* buffer, size_t count) {
  if (offset >= source.size) return 0;
  // Cannot wrap after the check above: 10 bytes wanted at offset 95 of 100 give 5.
  const size_t available = static_cast<size_t>(std::min<uint64_t>(count, source.size - offset));
  std::memcpy(buffer, static_cast<const uint8_t*>(source.context) + offset, available);
  return available;
}

}  // namespace

byte_source memory_byte_source(const uint8_t* bytes, size_t size) {
  return {bytes, size, read_memory};
}
