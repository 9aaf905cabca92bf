// Small valid files of the formats FreeImage reads but cannot write, built
// byte by byte, for the pipeline fuzz target's seed corpus. (Raw fax G3 has
// none: Debian's FreeImage is built with that reader compiled out, and it
// loads nothing.)
#pragma once

#include <FreeImage.h>

#include <string>
#include <vector>

struct handmade_seed {
  const char* name;
  FREE_IMAGE_FORMAT format;  // the reader meant to load it
  std::string bytes;
};

std::vector<handmade_seed> handmade_seeds();

// A one-frame MNG stream around the chunks of `png` (a whole PNG file).
std::string mng_from_png(const std::string& png, unsigned width, unsigned height);
