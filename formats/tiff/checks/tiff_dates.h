// A check of TIFF files before FreeImage decodes them.
#pragma once

#include <cstdio>

// Whether the date tags of the TIFF file read from `file` (from its start)
// fill the fixed length libtiff gives them: DateTime (306) in every image
// FreeImage may load (see every_directory), DateTimeOriginal and
// DateTimeDigitized in the first image's Exif directory. FreeImage's reader
// copies that length (20 bytes) out of the string libtiff holds, past its
// end when the file's string is shorter. A file libtiff cannot read is
// passed, for the reader to report.
bool tiff_dates_fill_their_fields(std::FILE* file);
