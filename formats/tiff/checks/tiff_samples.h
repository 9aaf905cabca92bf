// A check of TIFF files before FreeImage decodes them.
#pragma once

#include <tiffio.h>

#include <cstdio>

// Whether every image of the TIFF file read from `file`
// (from its start) that holds 8-bit grey or palette samples names its
// samples per pixel. FreeImage's reader takes a missing SamplesPerPixel tag
// as one sample when it reads the pixels but as 65535 when it chooses how
// to, and so reads each row as grey-and-alpha pairs, past the end of its
// buffer. (The tag is optional, and writers almost always give it.) A file
// libtiff cannot read is passed, for the reader to report.
bool tiff_names_samples_per_pixel(std::FILE* file);

// Whether the directory `tiff` is at holds 8-bit grey or palette samples
// without naming its samples per pixel.
bool tiff_lacks_samples_per_pixel(TIFF* tiff);
