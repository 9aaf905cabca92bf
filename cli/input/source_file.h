// A stdio stream over an input_source, the one reader of our own checks
// (they read a file's layout with fread, fseek and ftell, and libtiff reads
// it through the same stream: see checks/tiff_from_file.h).
#pragma once

#include <cstdio>

#include "cli/input/input_source.h"

// A read-only stream over `source` from its start, made with fopencookie:
// it reads through read_source at a position of its own, moved by the one
// seek rule (seek_source_position), so no file is
// opened and a descriptor's own offset is left as it is. `source` must
// outlive the stream; fclose releases it. nullptr when it cannot be made.
std::FILE* open_source_file(const input_source& source);
