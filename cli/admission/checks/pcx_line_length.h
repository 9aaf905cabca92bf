// A check of PCX files before FreeImage decodes them.
#pragma once

#include <cstdio>

// Whether the bytes per line in the header of the PCX file read from `file`
// (from its start) are at most 32 more than its width needs. FreeImage's
// reader reads every row's planes byte by byte, past the end of the file
// too, so that a header of a few pixels' width with lines of tens of
// thousands of bytes keeps it busy for many seconds. A header cut short, or one
// that is no PCX header, is passed.
bool pcx_lines_fit_width(std::FILE* file);
