/*
 * Lays patches over a base source at read time. patched_input wraps the view as an input_source,
 * and read_source and source_size then come back here for its bytes and size.
 */
#include "cli/input/patched_view.h"

#include <algorithm>
#include <cstring>

// The view holds only a pointer to `patched`, which must stay alive and in place while the view is
// read.
input_source patched_input(const patched_source& patched) {
  input_source view{patched.base.path, -1, 0, nullptr, 0};
  view.patched = &patched;
  return view;
}

uint64_t patched_size(const patched_source& patched) {
  uint64_t size = patched.base_size;
  for (const source_patch& patch : patched.patches)
    size = std::max<uint64_t>(size, patch.at + patch.bytes.size());
  return size;
}

size_t read_patched(const patched_source& patched, uint64_t offset, uint8_t* buffer,
                    size_t count) {
  const uint64_t size = patched_size(patched);
  if (offset >= size) return 0;
  size_t length = static_cast<size_t>(std::min<uint64_t>(count, size - offset));
  if (offset < patched.base_size) {
    const size_t wanted =
        static_cast<size_t>(std::min<uint64_t>(length, patched.base_size - offset));
    const size_t got = read_source(patched.base, offset, buffer, wanted);
    // A base that ends sooner than it did ends the view there.
    if (got < wanted) length = got;
  }
  // With offset 100, length 50 and a 20-byte patch at 140, from is 140 and to is 150, so 10 bytes
  // land at buffer + 40.
  for (const source_patch& patch : patched.patches) {
    const uint64_t from = std::max<uint64_t>(offset, patch.at);
    const uint64_t to = std::min<uint64_t>(offset + length, patch.at + patch.bytes.size());
    if (from < to)
      std::memcpy(buffer + (from - offset), patch.bytes.data() + (from - patch.at), to - from);
  }
  return length;
}
