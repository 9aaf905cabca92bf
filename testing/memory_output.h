// A FreeImageIO that writes into a growing byte buffer, for comparing what
// two writers produce without touching the disk.
#pragma once

#include <FreeImage.h>

#include <cstdint>
#include <vector>

struct memory_output {
  std::vector<uint8_t> bytes;
  long position = 0;
};

// Read, write, seek and tell over a memory_output passed as the fi_handle.
FreeImageIO memory_output_io();

// Writes `bitmap` with FreeImage_SaveToHandle through memory_output_io().
std::vector<uint8_t> freeimage_tiff_bytes(FIBITMAP* bitmap);

// Writes `bitmap` with save_tiff_fast on `threads` threads; `saved` tells
// what save_tiff_fast returned.
std::vector<uint8_t> fast_tiff_bytes(FIBITMAP* bitmap, int threads, bool& saved);
