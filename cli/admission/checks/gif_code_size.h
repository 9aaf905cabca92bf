// A check of GIF files before FreeImage decodes them.
#pragma once

#include <cstdio>

// Whether every image of the GIF read from `file` (from its start) names an
// LZW minimum code size of 1 to 11 bits. Writers use 2 to 8, but a code
// size up to 11 leaves the codes within GIF's 12 bits, and FreeImage's
// reader decodes it soundly (checked under AddressSanitizer, with the code
// table filled). At 12 and above its first free code lies past its table of
// 4096 strings, which a code equal to it makes it read beyond; past 31 bits
// its shifts are undefined. A file that ends early or holds an unknown block
// is passed: the reader reports it.
bool gif_code_sizes_valid(std::FILE* file);
