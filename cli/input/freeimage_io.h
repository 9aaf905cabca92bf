// FreeImage's handle calls over an input_source, the one reader FreeImage
// is given: a read position of its own, moved by the one seek rule
// (seek_source_position), and, for a descriptor, a buffer, so that decoders
// asking for a few bytes at a time do not make a system call for each.
#pragma once

#include <FreeImage.h>

#include <cstdint>
#include <vector>

#include "cli/input/input_source.h"

struct freeimage_reader {
  const input_source* source;
  uint64_t position;
  uint64_t size;  // of the whole input
  std::vector<uint8_t> buffer;
  uint64_t buffer_start;  // input offset of buffer[0]
  size_t buffer_length;   // bytes of the buffer that hold input
  // A read threw (memory for the buffer ran out): the decoder was told the
  // read failed, and what it makes of the input from then on is not the
  // input's.
  bool read_failed;
  // Where set, every span the decoder is given is added to it.
  byte_spans* read_record = nullptr;
};

freeimage_reader open_freeimage_reader(const input_source& source);

// read, seek and tell for FreeImage_*FromHandle, with a freeimage_reader* as
// the handle. Nothing is thrown from them: the decoders call them from C
// (libpng, libtiff, libjpeg).
FreeImageIO freeimage_reader_io();
