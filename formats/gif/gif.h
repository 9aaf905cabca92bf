// GIF files before FreeImage decodes them: a check and the size they claim,
// both read by one walk of the blocks of the file read from `file` (from
// its start).
#pragma once

#include <cstdio>

#include "formats/shared/claimed_size.h"

// Whether every image names an LZW minimum code size of 1 to 11 bits.
// Writers use 2 to 8, but a code size up to 11 leaves the codes within
// GIF's 12 bits, and FreeImage's reader decodes it soundly (checked under
// AddressSanitizer, with the code table filled). At 12 and above its first
// free code lies past its table of 4096 strings, which a code equal to it
// makes it read beyond; past 31 bits its shifts are undefined. A file that
// ends early or holds an unknown block is passed: the reader reports it.
bool gif_code_sizes_valid(std::FILE* file);

// The claim: the larger of the logical screen and the first image, either
// of which the loader may allocate, at 8 bits a pixel. False for a file too
// damaged to say, which the loader then deals with.
bool gif_claimed_size(std::FILE* file, claimed_size& size);
