// libtiff reading from a stdio stream, for checks of a TIFF file before
// FreeImage decodes it.
#pragma once

#include <tiffio.h>

#include <cstdio>

// Opens the TIFF read from `file` (from its start) for reading its
// directories; nullptr when libtiff cannot read it. `file` must outlive the
// TIFF*, which TIFFClose releases (leaving `file` open).
TIFF* open_tiff(std::FILE* file);

// Whether `check` holds for every directory FreeImage's reader may load from
// the TIFF read from `file`: those of the main chain (the image and, as a
// thumbnail, the next one) and the first sub-directory of the first (the
// thumbnail of some writers). True when libtiff cannot read the file: the
// reader then reports it.
bool every_directory(std::FILE* file, bool (*check)(TIFF*));
