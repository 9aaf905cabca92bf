// The size an SGI image file claims.
#pragma once

#include <cstdio>

#include "formats/shared/claimed_size.h"

// Reads the claim of the SGI file read from `file` (from its start): false
// for a file too damaged to say, which the loader then deals with.
bool sgi_claimed_size(std::FILE* file, claimed_size& size);
