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
