// A check of DDS files before FreeImage decodes them.
#pragma once

#include <cstdio>

// Whether the width and height in the DDS header read from `file` (from its
// start) fit an int. FreeImage's reader takes them as ints: a width past
// INT_MAX turns negative, allocates a bitmap of its absolute value and reads
// rows of a negative length (read as unsigned), past the bitmap. The reader
// does not check the "DDS " signature, so neither does this: a file named
// .dds whose content tells no format reaches it too. A header cut short is
// passed.
bool dds_size_fits_int(std::FILE* file);
