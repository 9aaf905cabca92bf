// A check of Netpbm (PBM, PGM, PPM) files before FreeImage decodes them.
#pragma once

#include <cstdint>
#include <cstdio>
#include <vector>

// Whether the numbers of the Netpbm file read from `file` (from its start)
// are ones FreeImage's reader computes with soundly: every number it reads
// as text fits an int, and every sample, in text or in 16 bits, is at most
// the file's maximum value. Its reader multiplies each digit into an int
// unchecked and scales samples into 8 or 16 bits without clamping, both
// undefined beyond those bounds. A file that ends early is judged on what
// it holds; one that is no Netpbm file is passed for the reader to report.
bool pnm_numbers_fit(std::FILE* file);

// Plain PBM (P1) may run its digits together ("0110" is four pixels), which
// FreeImage's reader takes as one number: a run long enough to pass an int
// overflows its arithmetic (undefined). Whether the file read from `file`
// (from its start) is such a P1 file.
bool pnm_needs_mend(std::FILE* file);

// Replaces each run of digits among the samples of the P1 file `bytes` that
// would overflow the reader's int with "0" or "1", as the reader, with its
// arithmetic wrapping, would take the run to be zero or not: the same
// bitmap, or the same failure, from a file the reader computes soundly.
void mend_pnm(std::vector<uint8_t>& bytes);
