// libtiff reading from a stdio stream, for checks of a TIFF file before
// FreeImage decodes it.
#pragma once

#include <tiffio.h>

#include <cstdio>

// Opens the TIFF read from `file` (from its start) for reading its
// directories; nullptr when libtiff cannot read it. `file` must outlive the
// TIFF*, which TIFFClose releases (leaving `file` open).
TIFF* open_tiff(std::FILE* file);
