/*
 * Hands readers of a byte_source the input through read_source, carrying the source as an untyped
 * context pointer.
 */
#include "cli/input/input_byte_source.h"

namespace {

size_t read_input(const byte_source& bytes, uint64_t offset, void* buffer, size_t count) {
  return read_source(*static_cast<const input_source*>(bytes.context), offset, buffer, count);
}

}  // namespace

byte_source input_byte_source(const input_source& source) {
  return {&source, source_size(source), read_input};
}
