// Encoding the result onto the descriptor of its file: the one place where
// the corrected bitmap becomes the file's bytes.
#pragma once

#include <FreeImage.h>

#include <cstdint>

#include "correction/correction.h"

// Whether the format that `output_path`'s name gives can be written with an
// 8-bit greyscale bitmap (and, where `sixteen_bit`, a 16-bit one too) by a
// writer that makes readable files; prints why not and returns false
// otherwise.
bool check_output_format(const char* output_path, bool sixteen_bit = false);

// The most bytes a result in `format` can take for an 8-bit image of
// `pixels` pixels, however they are laid out: the image's own bytes at the
// worst the format's coding can do (a one-pixel-wide image pays every row's
// padding), and `extra_bytes` for headers, palettes and metadata.
uint64_t worst_case_result_bytes(FREE_IMAGE_FORMAT format, uint64_t pixels, uint64_t extra_bytes);
// Whether `format`, the one `output_path`'s name gives, can hold an image of
// this size (ICO's cannot hold most); prints why not, as a failed save, and
// returns false otherwise.
bool check_output_size(FREE_IMAGE_FORMAT format, const char* output_path, unsigned width,
                       unsigned height);

struct save_outcome {
  bool saved;
  // errno of the write that failed, ENOMEM when memory ran out; 0 when the
  // encoder gave up on its own
  int error;
};

// Writes `bitmap` in `format` with flags 0 from offset 0 of `descriptor`,
// which must be open for reading and writing: TIFF through the arithmetic's
// writer, every other format through FreeImage_SaveToHandle.
save_outcome write_result(FIBITMAP* bitmap, FREE_IMAGE_FORMAT format, int descriptor,
                          const correction_arithmetic& arithmetic);
