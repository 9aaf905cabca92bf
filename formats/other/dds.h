// DDS files before FreeImage decodes them: a check and the size they claim.
// Both read the width and height of the header read from `file` (from its
// start). FreeImage's reader does not check the "DDS " signature, so
// neither do these: a file named .dds whose content tells no format
// reaches it too.
#pragma once

#include <cstdio>

#include "formats/shared/claimed_size.h"

// Whether the width and height fit an int. FreeImage's reader takes them as
// ints: a width past INT_MAX turns negative, allocates a bitmap of its
// absolute value and reads rows of a negative length (read as unsigned),
// past the bitmap. A header cut short is passed.
bool dds_size_fits_int(std::FILE* file);

// The claim, of a 32-bit bitmap; false for a header cut short.
bool dds_claimed_size(std::FILE* file, claimed_size& size);
