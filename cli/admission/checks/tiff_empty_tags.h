// A check of TIFF files before FreeImage decodes them.
#pragma once

#include <cstdio>

// Whether every tag of the TIFF file read from `file` (from its start) that
// libtiff hands over with a count of values holds at least one value: in
// the directories FreeImage's reader may load and in the Exif directory of
// the first. For an empty one libtiff gives no values at all (a null
// pointer), which FreeImage's reader copies into its metadata with memcpy,
// undefined on a null pointer even for no bytes (found by fuzzing: text
// tags of no characters in the Exif directory). A file libtiff cannot read
// is passed, for the reader to report.
bool tiff_tags_hold_values(std::FILE* file);
