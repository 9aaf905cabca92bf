// A check of TIFF files before FreeImage decodes them.
#pragma once

#include <cstdio>

// Whether the resolution of every image of the TIFF file
// read from `file` (from its start), in dots per metre as FreeImage's reader
// computes it, fits the unsigned int it converts it to: a conversion out of
// range is undefined. A file libtiff cannot read is passed, for the reader
// to report.
bool tiff_resolutions_fit(std::FILE* file);
