#include "cli/admission/checks/tiff_layout.h"

#include <tiffio.h>

#include <algorithm>
#include <cstdio>

namespace {

bool first_image_may_be_greyscale(TIFF* tiff) {
  if (tiff == nullptr) return true;
  uint16_t samples_per_pixel = 1;
  uint16_t bits_per_sample = 1;
  TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLESPERPIXEL, &samples_per_pixel);
  TIFFGetFieldDefaulted(tiff, TIFFTAG_BITSPERSAMPLE, &bits_per_sample);
  TIFFClose(tiff);
  return bits_per_sample == 8 && samples_per_pixel <= 2;
}

struct source_file {
  const input_source& source;
  toff_t size;
  toff_t position;
};

source_file& file_of(thandle_t handle) { return *static_cast<source_file*>(handle); }

tmsize_t read_file(thandle_t handle, void* buffer, tmsize_t count) {
  source_file& file = file_of(handle);
  if (count <= 0) return 0;
  const size_t got = read_source(file.source, file.position, buffer, static_cast<size_t>(count));
  file.position += got;
  return static_cast<tmsize_t>(got);
}

tmsize_t write_nothing(thandle_t, void*, tmsize_t) { return 0; }

toff_t seek_file(thandle_t handle, toff_t offset, int whence) {
  source_file& file = file_of(handle);
  const toff_t base = whence == SEEK_CUR ? file.position : whence == SEEK_END ? file.size : 0;
  file.position = std::min(base + offset, file.size);
  return file.position;
}

int close_nothing(thandle_t) { return 0; }
toff_t size_of_file(thandle_t handle) { return file_of(handle).size; }
int map_nothing(thandle_t, void**, toff_t*) { return 0; }
void unmap_nothing(thandle_t, void*, toff_t) {}

}  // namespace

bool tiff_may_be_greyscale(const input_source& source) {
  source_file file{source, source_size(source), 0};
  return first_image_may_be_greyscale(TIFFClientOpen("input", "rm", &file, read_file,
                                                     write_nothing, seek_file, close_nothing,
                                                     size_of_file, map_nothing, unmap_nothing));
}
