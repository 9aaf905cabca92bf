// A check of TIFF files before FreeImage decodes them.
#pragma once

#include <cstdio>

// Whether every ICC profile (tag 34675) of the TIFF file read from `file`
// (from its start) holds at least one byte. For an empty one libtiff gives
// no bytes at all (a null pointer), which FreeImage's reader copies into its
// metadata with memcpy, undefined on a null pointer even for no bytes (found
// by fuzzing). A file libtiff cannot read is passed, for the reader to
// report.
bool tiff_icc_profiles_hold_bytes(std::FILE* file);
