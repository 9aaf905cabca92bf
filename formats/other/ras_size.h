// A check of Sun raster files before FreeImage decodes them.
#pragma once

#include <cstdio>

// Whether the width and height in the Sun raster header read from `file`
// (from its start) fit an int. FreeImage's reader takes them as ints: a
// height past INT_MAX turns negative and sends its row loop through some
// four billion reads past the end of the file, which takes minutes. The
// reader is reached by name too, so the signature is not checked. A header
// cut short is passed.
bool ras_size_fits_int(std::FILE* file);
