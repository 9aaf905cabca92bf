// libdeflate accepts some deflate streams that zlib, and so libpng and
// FreeImage, refuse: distance codes 30 and 31 and length codes 286 and 287,
// more code lengths than the format allows, incomplete Huffman codes. No
// encoder writes them and a damaged file fails its CRCs first, but a file
// made to have them would get pixels from libdeflate where FreeImage fails.
// This check runs the stream through zlib itself, as libpng does.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "formats/byte_source.h"
#include "formats/png_chunks.h"

// Whether zlib, with the window the stream's header names, inflates the
// stream made of the `pieces` of `source` in order to exactly
// `inflated_size` bytes, ending the stream with its Adler-32 checked and no
// byte left over. The pieces are read a little at a time, so the stream
// needs no copy of its own. False as soon as `stop` is set.
bool zlib_takes_stream(const byte_source& source, const std::vector<png_data_span>& pieces,
                       uint64_t inflated_size, const std::atomic<bool>& stop);

// Where zlib's output goes when it is wanted: `take` is given every byte in
// order, a little at a time, and returns false to end the inflation.
struct zlib_output {
  void* context;
  bool (*take)(void* context, const uint8_t* bytes, size_t count);
};

// The same check, each piece's IDAT CRC checked too, and the output handed
// to `output`; false also when `output` ended it.
bool zlib_inflates_checked_chunks(const byte_source& source,
                                  const std::vector<png_data_span>& pieces,
                                  uint64_t inflated_size, const zlib_output& output);
