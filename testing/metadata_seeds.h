// Raw Exif blocks (as a JPEG's APP1 segment holds them, "Exif\0\0" first)
// with the maker notes of several camera makers, for seeds that take
// FreeImage's metadata readers along.
#pragma once

#include <string>
#include <vector>

struct exif_seed {
  const char* name;
  std::string exif;
};

std::vector<exif_seed> exif_seeds();

// The same, with tag 2 of each maker's note a single signed byte (type 6)
// instead of a short: Canon's reader reads that tag as 16-bit words.
std::vector<exif_seed> exif_seeds_with_a_byte_in_tag_2();
