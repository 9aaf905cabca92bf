/*
 * Lets libtiff read from a stdio stream through callbacks, and runs a check over the directories
 * opened that way. The stream itself is the handle, so reads and seeks share its one position.
 */
#include "formats/tiff/checks/tiff_from_file.h"

namespace {

std::FILE* file_of(thandle_t handle) { return static_cast<std::FILE*>(handle); }

tmsize_t read_file(thandle_t handle, void* buffer, tmsize_t count) {
  if (count <= 0) return 0;
  return static_cast<tmsize_t>(std::fread(buffer, 1, static_cast<size_t>(count), file_of(handle)));
}
tmsize_t write_nothing(thandle_t, void*, tmsize_t) { return 0; }
toff_t seek_file(thandle_t handle, toff_t offset, int whence) {
  std::FILE* file = file_of(handle);
  if (std::fseek(file, static_cast<long>(offset), whence) != 0) return static_cast<toff_t>(-1);
  return static_cast<toff_t>(std::ftell(file));
}
int close_nothing(thandle_t) { return 0; }
// Puts the position back, since reads go on from wherever the stream stands.
toff_t size_of_file(thandle_t handle) {
  std::FILE* file = file_of(handle);
  const long at = std::ftell(file);
  std::fseek(file, 0, SEEK_END);
  const long size = std::ftell(file);
  std::fseek(file, at, SEEK_SET);
  return size < 0 ? 0 : static_cast<toff_t>(size);
}
int map_nothing(thandle_t, void**, toff_t*) { return 0; }
void unmap_nothing(thandle_t, void*, toff_t) {}

}  // namespace

// The m in the mode turns memory mapping off, so libtiff reads through the callbacks.
TIFF* open_tiff(std::FILE* file) {
  return TIFFClientOpen("input", "rm", file, read_file, write_nothing, seek_file, close_nothing,
                        size_of_file, map_nothing, unmap_nothing);
}

bool every_directory(std::FILE* file, bool (*check)(TIFF*)) {
  TIFF* tiff = open_tiff(file);
  if (tiff == nullptr) return true;
  uint16_t sub_count = 0;
  toff_t* sub_offsets = nullptr;
  toff_t first_sub = 0;
  // The offset is copied out now because TIFFReadDirectory replaces the directory that owns the
  // array.
  if (TIFFGetField(tiff, TIFFTAG_SUBIFD, &sub_count, &sub_offsets) && sub_count > 0)
    first_sub = sub_offsets[0];
  bool passes = true;
  // A loop in the chain of directories ends TIFFReadDirectory.
  do {
    // The directory that opening loaded is checked before the next is read.
    passes = check(tiff);
  } while (passes && TIFFReadDirectory(tiff));
  if (passes && first_sub != 0 && TIFFSetSubDirectory(tiff, first_sub)) passes = check(tiff);
  TIFFClose(tiff);
  return passes;
}
