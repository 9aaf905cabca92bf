// libdeflate accepts some deflate streams that zlib, and so libpng and
// FreeImage, refuse: distance codes 30 and 31 and length codes 286 and 287,
// more code lengths than the format allows, incomplete Huffman codes. No
// encoder writes them and a damaged file fails its CRCs first, but a file
// made to have them would get pixels from libdeflate where FreeImage fails.
// This check runs the stream through zlib itself, as libpng does.
#pragma once

#include <cstdint>
#include <vector>

// Whether zlib, with the window the stream's header names, inflates the
// whole of `compressed` to exactly `inflated_size` bytes, ending the stream
// with its Adler-32 checked and no byte left over.
bool zlib_takes_stream(const std::vector<uint8_t>& compressed, uint64_t inflated_size);
