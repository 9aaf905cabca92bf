/*
 * Keeps libtiff's position and the file's end as plain numbers, so a seek by libtiff makes no call
 * on the caller's handle. Writes append to pending, and hand_on alone moves those bytes out. A
 * failure is sticky: once failed is set, reads and writes return 0 and nothing more goes out. The
 * owner must call hand_on after TIFFClose, as save_tiff_fast does, to send the tail.
 */
#include "formats/tiff/tiff_handle_file.h"

#include <cstdio>
#include <new>

#include "formats/tiff/tiff_client_stubs.h"

namespace {

constexpr size_t handle_buffer_bytes = size_t{1} << 20;

handle_file& handle_of(thandle_t file) { return *static_cast<handle_file*>(file); }

tmsize_t handle_read(thandle_t file, void* buffer, tmsize_t size) {
  handle_file& f = handle_of(file);
  // Pending bytes go out first, so that a read finds what libtiff has just written.
  if (!hand_on(f) || f.io->seek_proc(f.handle, f.position, SEEK_SET) != 0) return 0;
  // One item of size bytes is asked for, so a short read counts as 0 bytes.
  const tmsize_t read = f.io->read_proc(buffer, static_cast<unsigned>(size), 1, f.handle) * size;
  f.position += static_cast<long>(read);
  return read;
}

tmsize_t handle_write(thandle_t file, void* buffer, tmsize_t size) {
  handle_file& f = handle_of(file);
  // With pending_start 100 and 50 bytes pending, only a write at 150 continues the run; one at 8
  // hands the 50 on and starts a new run at 8.
  if (f.position != f.pending_start + static_cast<long>(f.pending.size())) {
    if (!hand_on(f)) return 0;
    f.pending_start = f.position;
  }
  if (f.failed) return 0;
  const auto* bytes = static_cast<const uint8_t*>(buffer);
  // libtiff is C: a failure is returned to it, never thrown through it.
  try {
    f.pending.insert(f.pending.end(), bytes, bytes + size);
  } catch (const std::bad_alloc&) {
    f.failed = true;
    f.out_of_memory = true;
    return 0;
  }
  f.position += static_cast<long>(size);
  if (f.position > f.end) f.end = f.position;
  if (f.pending.size() >= handle_buffer_bytes && !hand_on(f)) return 0;
  return size;
}

toff_t handle_seek(thandle_t file, toff_t offset, int origin) {
  handle_file& f = handle_of(file);
  const auto signed_offset = static_cast<long>(offset);
  if (origin == SEEK_SET) f.position = signed_offset;
  if (origin == SEEK_CUR) f.position += signed_offset;
  if (origin == SEEK_END) f.position = f.end + signed_offset;
  return static_cast<toff_t>(f.position);
}

toff_t handle_size(thandle_t file) { return static_cast<toff_t>(handle_of(file).end); }

}  // namespace

bool hand_on(handle_file& f) {
  if (f.pending.empty() || f.failed) return !f.failed;
  // The whole buffer is one item, so any result but 1 is a failure; pending is emptied either way.
  f.failed = f.io->seek_proc(f.handle, f.pending_start, SEEK_SET) != 0 ||
             f.io->write_proc(f.pending.data(), static_cast<unsigned>(f.pending.size()), 1,
                              f.handle) != 1;
  f.pending.clear();
  return !f.failed;
}

// A handle whose position or size cannot be learnt starts out failed.
handle_file open_handle(FreeImageIO* io, fi_handle handle) {
  const long position = io->tell_proc(handle);
  const bool at_end = position >= 0 && io->seek_proc(handle, 0, SEEK_END) == 0;
  const long end = at_end ? io->tell_proc(handle) : -1;
  const bool restored = at_end && io->seek_proc(handle, position, SEEK_SET) == 0;
  // A failed second tell leaves end at -1, which end < position catches, position being at least 0
  // by then.
  return {io, handle, position, end, {}, position, !restored || end < position, false};
}

TIFF* open_tiff_over(handle_file& file) {
  return TIFFClientOpen("", "w", &file, handle_read, handle_write, handle_seek, no_close,
                        handle_size, no_map, no_unmap);
}
