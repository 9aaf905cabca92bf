// A check of Targa files before FreeImage decodes them.
#pragma once

#include <cstdio>

// Whether the postage stamp (thumbnail) of the Targa 2.0 file read from
// `file` (from its start), if it has one, holds the pixels its width, height
// and the image's depth call for. FreeImage's reader copies that many bytes
// out of a buffer of the bytes between the stamp and the file's footer
// without comparing the two. A file without the Targa 2.0 footer is passed.
bool targa_thumbnail_fits(std::FILE* file);
