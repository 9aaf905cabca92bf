// zlib's inflation of a grey PNG's image data, as libpng runs it: whatever
// zlib, and so libpng and FreeImage, refuses is refused here too.
#pragma once

#include <cstdint>
#include <vector>

#include "formats/png/png_chunks.h"
#include "formats/shared/byte_source.h"

// Where zlib's output goes: `take` is given every byte in order, a little at
// a time, and returns false to end the inflation.
struct zlib_output {
  void* context;
  bool (*take)(void* context, const uint8_t* bytes, size_t count);
};

// Whether zlib, with the window the stream's header names, inflates the
// stream made of the `pieces` of `source` in order to exactly
// `inflated_size` bytes, ending the stream with its Adler-32 checked and no
// byte left over, each piece's IDAT CRC right. The pieces are read a little
// at a time, so the stream needs no copy of its own; the output is handed to
// `output`. False also when `output` ended it. Memory that runs out throws
// std::bad_alloc, with nothing left allocated.
bool zlib_inflates_checked_chunks(const byte_source& source,
                                  const std::vector<png_data_span>& pieces,
                                  uint64_t inflated_size, const zlib_output& output);
