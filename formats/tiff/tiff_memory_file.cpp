/*
 * Serves libtiff from a byte vector: writes copy in at position, and seeks move position without
 * touching the bytes. Reads yield nothing, so the file is for writing only. code_strips resets
 * both bytes and position before each strip.
 */
#include "formats/tiff/tiff_memory_file.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "formats/tiff/tiff_client_stubs.h"

namespace {

memory_file& memory_of(thandle_t file) { return *static_cast<memory_file*>(file); }

tmsize_t memory_read(thandle_t, void*, tmsize_t) { return 0; }

tmsize_t memory_write(thandle_t file, void* buffer, tmsize_t size) {
  memory_file& f = memory_of(file);
  const uint64_t end = f.position + static_cast<uint64_t>(size);
  try {
    // Grows only past the end: 100 bytes written at position 8 of an 8-byte buffer make it 108.
    if (end > f.bytes.size()) f.bytes.resize(end);
  } catch (const std::bad_alloc&) {
    return 0;  // thrown through libtiff, it would end the process
  }
  std::memcpy(f.bytes.data() + f.position, buffer, static_cast<size_t>(size));
  f.position = end;
  return size;
}

toff_t memory_seek(thandle_t file, toff_t offset, int origin) {
  memory_file& f = memory_of(file);
  // The offset is unsigned, so a step back of 4 arrives as 2^64 - 4 and the sum wraps to the right
  // place.
  if (origin == SEEK_CUR) offset += f.position;
  if (origin == SEEK_END) offset += f.bytes.size();
  f.position = offset;
  return offset;
}

toff_t memory_size(thandle_t file) { return memory_of(file).bytes.size(); }

}  // namespace

TIFF* open_tiff_in_memory(memory_file& file) {
  return TIFFClientOpen("", "w", &file, memory_read, memory_write, memory_seek, no_close,
                        memory_size, no_map, no_unmap);
}
