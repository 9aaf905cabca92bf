// A growing buffer as the file of a libtiff client.
#pragma once

#include <tiffio.h>

#include <cstdint>
#include <vector>

// A growing buffer that a strip coder's TIFF writes into; cut back to the
// header before each strip, so that the strip's coded bytes are all that
// follows. libtiff takes a strip offset of 0 for one not yet placed, so a
// strip must never start at the beginning of the file.
struct memory_file {
  std::vector<uint8_t> bytes;
  uint64_t position = 0;
};

// A TIFF that writes into `file`, or nullptr. A write that finds no memory
// for the buffer fails.
TIFF* open_tiff_in_memory(memory_file& file);
