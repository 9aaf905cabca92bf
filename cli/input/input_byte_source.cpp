#include "cli/input/input_byte_source.h"

#include <mutex>

namespace {

// A read of a kept descriptor may read a block and list it: one at a time.
std::mutex kept_blocks_lock;

size_t read_input(const byte_source& bytes, uint64_t offset, void* buffer, size_t count) {
  const auto& source = *static_cast<const input_source*>(bytes.context);
  const std::lock_guard<std::mutex> hold(kept_blocks_lock);
  return read_source(source, offset, buffer, count);
}

}  // namespace

byte_source input_byte_source(const input_source& source) {
  return {&source, source_size(source), read_input};
}
