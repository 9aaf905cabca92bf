// A check of run-length encoded Targa files before FreeImage decodes them.
#pragma once

#include <cstdio>

// Whether every packet of the run-length encoded Targa image read from
// `file` (from its start) ends within the image. FreeImage's reader checks
// a packet against the end of its bitmap, rows padded included, and then
// moves past the last row inside the packet: a packet running past the
// image's last pixel writes beyond the bitmap when rows are padded. A file
// that ends early, or is not run-length encoded, is passed.
bool targa_runs_within_image(std::FILE* file);
