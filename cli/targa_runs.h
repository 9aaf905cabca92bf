// A check of run-length encoded Targa files before FreeImage decodes them.
#pragma once

#include <cstdio>

// Whether the run-length encoded Targa image read from `file` (from its
// start) is one FreeImage's reader stays within its buffers on:
// - it reads through a cache of the pixel data's size divided by the
//   height, and takes a whole pixel out of it unchecked: the pixel data must
//   hold at least one pixel's bytes per row;
// - it checks a packet against the end of its bitmap, row padding included,
//   and moves past the last row inside the packet: no packet may run past
//   the image's last pixel.
// A file that ends early, or is not run-length encoded, is passed.
bool targa_runs_sound(std::FILE* file);
