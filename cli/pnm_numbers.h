// A check of Netpbm (PBM, PGM, PPM) files before FreeImage decodes them.
#pragma once

#include <cstdio>

// Whether the numbers of the Netpbm file read from `file` (from its start)
// are ones FreeImage's reader computes with soundly: every number it reads
// as text fits an int, and every sample, in text or in 16 bits, is at most
// the file's maximum value. Its reader multiplies each digit into an int
// unchecked and scales samples into 8 or 16 bits without clamping, both
// undefined beyond those bounds. A file that ends early is judged on what
// it holds; one that is no Netpbm file is passed for the reader to report.
bool pnm_numbers_fit(std::FILE* file);
