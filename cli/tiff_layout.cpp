/*
 * Judges from the sample tags of a TIFF's first directory whether it could be 8-bit greyscale.
 * Both overloads open a handle, from a path or over bytes in memory, and pass it to one test,
 * which also closes it.
 */
#include "cli/tiff_layout.h"

#include <tiffio.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

bool first_image_may_be_greyscale(TIFF* tiff) {
  // A file libtiff cannot open counts as possibly greyscale; false is returned only for one it
  // opened.
  if (tiff == nullptr) return true;
  uint16_t samples_per_pixel = 1;
  uint16_t bits_per_sample = 1;
  TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLESPERPIXEL, &samples_per_pixel);
  TIFFGetFieldDefaulted(tiff, TIFFTAG_BITSPERSAMPLE, &bits_per_sample);
  TIFFClose(tiff);
  // The photometric tag is not consulted, so an 8-bit palette image gives true as well; 8-bit RGB,
  // with 3 samples, gives false.
  return bits_per_sample == 8 && samples_per_pixel <= 2;
}

struct memory_file {
  const uint8_t* data;
  toff_t size;
  toff_t position;
};

memory_file& file_of(thandle_t handle) { return *static_cast<memory_file*>(handle); }

tmsize_t read_memory(thandle_t handle, void* buffer, tmsize_t count) {
  memory_file& file = file_of(handle);
  const toff_t left = file.size - file.position;
  const toff_t length = count < 0 ? 0 : std::min<toff_t>(static_cast<toff_t>(count), left);
  std::memcpy(buffer, file.data + file.position, length);
  file.position += length;
  return static_cast<tmsize_t>(length);
}

tmsize_t write_nothing(thandle_t, void*, tmsize_t) { return 0; }

toff_t seek_memory(thandle_t handle, toff_t offset, int whence) {
  memory_file& file = file_of(handle);
  const toff_t base = whence == SEEK_CUR ? file.position : whence == SEEK_END ? file.size : 0;
  // Clamped so that position never passes size, or the subtraction in read_memory would wrap:
  // seeking to 150 in 100 bytes lands on 100.
  file.position = std::min(base + offset, file.size);
  return file.position;
}

int close_nothing(thandle_t) { return 0; }
toff_t size_of_memory(thandle_t handle) { return file_of(handle).size; }
int map_nothing(thandle_t, void**, toff_t*) { return 0; }
void unmap_nothing(thandle_t, void*, toff_t) {}

}  // namespace

bool tiff_may_be_greyscale(const char* path) {
  return first_image_may_be_greyscale(TIFFOpen(path, "rm"));
}

bool tiff_may_be_greyscale(const uint8_t* data, size_t size) {
  memory_file file{data, size, 0};
  return first_image_may_be_greyscale(TIFFClientOpen("memory", "rm", &file, read_memory,
                                                     write_nothing, seek_memory, close_nothing,
                                                     size_of_memory, map_nothing, unmap_nothing));
}
