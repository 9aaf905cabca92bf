// Checks of TIFF files before FreeImage decodes them: metadata that libtiff
// hands over as no values at all (a null pointer), which FreeImage's reader
// copies into its metadata with memcpy, undefined on a null pointer even
// for no bytes (each found by fuzzing). Each passes a file libtiff cannot
// read, for the reader to report.
#pragma once

#include <cstdio>

// Whether every XMP packet (tag 700) of the TIFF file read from `file`
// (from its start) holds at least one byte.
bool tiff_xmp_packets_hold_bytes(std::FILE* file);

// Whether every ICC profile (tag 34675) holds at least one byte.
bool tiff_icc_profiles_hold_bytes(std::FILE* file);

// Whether every tag that libtiff hands over with a count of values holds at
// least one value: in the directories FreeImage's reader may load and in
// the Exif directory of the first (text tags of no characters there, say).
bool tiff_tags_hold_values(std::FILE* file);
