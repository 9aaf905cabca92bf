// A check of IFF (ILBM and PBM) files before FreeImage decodes them.
#pragma once

#include <cstdio>

// Whether the chunks of the IFF file read from `file` (from its start), each
// with its padding byte, fill its FORM's stated size exactly and all lie
// within the file. FreeImage's reader counts the size down without a check
// and stops only at zero: a chunk larger than what is left makes the count
// wrap around, and past the end of the file its reads fail and leave the
// last chunk's type and size to be handled again, so the reader goes on for
// billions of rounds. A file that is not an IFF image is passed.
bool iff_chunks_fit_form(std::FILE* file);
