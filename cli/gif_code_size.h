// A check of GIF files before FreeImage decodes them.
#pragma once

#include <cstdio>

// Whether every image of the GIF read from `file` (from its start) names an
// LZW minimum code size of 1 to 8 bits, the only sizes a GIF can use.
// FreeImage's reader shifts by that size unchecked: past 31 bits the shift
// is undefined, and past 12 its codes run beyond its tables. A file that
// ends early or holds an unknown block is passed: the reader reports it.
bool gif_code_sizes_valid(std::FILE* file);
