/*
 * Lets libtiff read a byte_source through callbacks whose state, the position and the message
 * count, lives in one quiet_tiff. Each read passes its position explicitly, so handles sharing a
 * source keep separate places. libtiff holds the quiet_tiff's address, which therefore stays fixed
 * on the heap for as long as the TIFF is open.
 */
#include "formats/tiff/tiff_source_handle.h"

#include <cstdio>

namespace {

quiet_tiff& handle_of(thandle_t handle) { return *static_cast<quiet_tiff*>(handle); }

// libtiff is C: whatever the source throws is a read that failed.
tmsize_t read_source(thandle_t handle, void* buffer, tmsize_t count) {
  quiet_tiff& h = handle_of(handle);
  if (count <= 0) return 0;
  try {
    const size_t got = h.source->read(*h.source, h.position, buffer, static_cast<size_t>(count));
    // Advances by what arrived, not by what was asked, so the next read continues after a short
    // one.
    h.position += got;
    return static_cast<tmsize_t>(got);
  } catch (...) {
    return 0;
  }
}

tmsize_t write_nothing(thandle_t, void*, tmsize_t) { return 0; }

// Any position may be sought, as with a stdio stream; reads past the end
// find nothing.
toff_t seek_source(thandle_t handle, toff_t offset, int whence) {
  quiet_tiff& h = handle_of(handle);
  if (whence == SEEK_SET) h.position = offset;
  if (whence == SEEK_CUR) h.position += offset;
  if (whence == SEEK_END) h.position = h.source->size + offset;
  return h.position;
}

int close_nothing(thandle_t) { return 0; }
toff_t source_size(thandle_t handle) { return handle_of(handle).source->size; }
// Returning 0 tells libtiff that the file cannot be mapped, so it uses read_source.
int map_nothing(thandle_t, void**, toff_t*) { return 0; }
void unmap_nothing(thandle_t, void*, toff_t) {}

// Returning 1 keeps libtiff from passing the message on to the process-wide
// handlers.
int count_message(TIFF*, void* user_data, const char*, const char*, va_list) {
  ++static_cast<quiet_tiff*>(user_data)->messages;
  return 1;
}

}  // namespace

quiet_tiff::~quiet_tiff() {
  if (tiff != nullptr) TIFFClose(tiff);
}

std::unique_ptr<quiet_tiff> open_quiet_tiff(const byte_source& source, int64_t largest_allocation) {
  auto handle = std::make_unique<quiet_tiff>(source);
  TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
  if (options == nullptr) return nullptr;
  TIFFOpenOptionsSetMaxSingleMemAlloc(options, static_cast<tmsize_t>(largest_allocation));
  // Set before the open, so that messages raised while the first directory is read are counted
  // too.
  TIFFOpenOptionsSetErrorHandlerExtR(options, count_message, handle.get());
  TIFFOpenOptionsSetWarningHandlerExtR(options, count_message, handle.get());
  handle->tiff = TIFFClientOpenExt("input", "r", handle.get(), read_source, write_nothing,
                                   seek_source, close_nothing, source_size, map_nothing,
                                   unmap_nothing, options);
  TIFFOpenOptionsFree(options);
  // The destructor then finds tiff null and skips TIFFClose.
  if (handle->tiff == nullptr) return nullptr;
  return handle;
}
