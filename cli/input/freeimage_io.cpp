/*
 * Lets FreeImage read an input_source through its four I/O callbacks, with a freeimage_reader as
 * the handle. The reader holds a position that reads and seeks move, and a buffer that small reads
 * are served from. open_freeimage_reader makes the reader and freeimage_reader_io gives the
 * callbacks to pass along with its address.
 */
#include "cli/input/freeimage_io.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "cli/input/seek_rule.h"

namespace {

constexpr size_t buffer_bytes = size_t{1} << 16;

freeimage_reader& stream_of(fi_handle handle) { return *static_cast<freeimage_reader*>(handle); }

unsigned read_into(freeimage_reader& stream, void* buffer, unsigned size, unsigned count) {
  // Widened before multiplying, since the product of two 32-bit counts can wrap.
  const uint64_t wanted = static_cast<uint64_t>(size) * count;
  auto* out = static_cast<uint8_t*>(buffer);
  uint64_t done = 0;
  while (done < wanted && stream.position < stream.size) {
    const uint64_t left = wanted - done;
    // Judged by position alone, so a seek need not touch the buffer: going back within it costs no
    // new read.
    const bool buffered = stream.position >= stream.buffer_start &&
                          stream.position < stream.buffer_start + stream.buffer_length;
    if (buffered) {
      const uint64_t at = stream.position - stream.buffer_start;
      const uint64_t length = std::min<uint64_t>(left, stream.buffer_length - at);
      std::memcpy(out + done, stream.buffer.data() + at, length);
      done += length;
      stream.position += length;
    } else if (stream.source->bytes != nullptr || left >= buffer_bytes) {
      // Memory needs no buffer, and a large read goes straight to its
      // target. (Kept blocks are buffered too: a decoder reading byte by
      // byte, as the PGM reader does, then copies from the buffer inline.)
      const size_t got = read_source(*stream.source, stream.position, out + done, left);
      if (got == 0) break;
      done += got;
      stream.position += got;
    } else {
      stream.buffer.resize(buffer_bytes);
      stream.buffer_start = stream.position;
      // Filling leaves the position where it is; the next pass of the loop copies from the buffer.
      stream.buffer_length = read_source_ahead(*stream.source, stream.position,
                                               stream.buffer.data(), left, buffer_bytes);
      if (stream.buffer_length == 0) break;
    }
  }
  // Whole items only, as fread counts: with 10 bytes left, a read of 4-byte items returns 2,
  // though the position has moved by 10.
  return static_cast<unsigned>(done / size);
}

unsigned read_recorded(freeimage_reader& stream, void* buffer, unsigned size, unsigned count) {
  const uint64_t from = stream.position;
  const unsigned read = read_into(stream, buffer, size, count);
  if (stream.read_record != nullptr)
    add_span(*stream.read_record, from, from + static_cast<uint64_t>(read) * size);
  return read;
}

unsigned DLL_CALLCONV read_stream(void* buffer, unsigned size, unsigned count, fi_handle handle) {
  freeimage_reader& stream = stream_of(handle);
  if (size == 0 || count == 0 || stream.read_failed) return 0;
  try {
    return read_recorded(stream, buffer, size, count);
  } catch (...) {
    // Growing the buffer or the record can throw, and no exception may pass through the library's
    // callbacks. The failure sticks, so every later read gives 0.
    stream.read_failed = true;
    return 0;
  }
}

unsigned DLL_CALLCONV write_nothing(void*, unsigned, unsigned, fi_handle) { return 0; }

int DLL_CALLCONV seek_stream(fi_handle handle, long offset, int origin) {
  freeimage_reader& stream = stream_of(handle);
  return seek_source_position(stream.position, stream.size, offset, origin) ? 0 : -1;
}

long DLL_CALLCONV tell_stream(fi_handle handle) {
  return static_cast<long>(stream_of(handle).position);
}

}  // namespace

freeimage_reader open_freeimage_reader(const input_source& source) {
  // Only a pointer to the source is kept, so the source must outlive the reader.
  return {&source, 0, source_size(source), {}, 0, 0, false};
}

FreeImageIO freeimage_reader_io() { return {read_stream, write_nothing, seek_stream, tell_stream}; }
