// A check of run-length encoded Targa files before FreeImage decodes them.
#pragma once

#include <cstdio>

// Whether the run-length encoded Targa image read from `file` (from its
// start) is one FreeImage's reader stays within its buffers on:
// - it reads through a cache of the pixel data's size divided by the
//   height, and takes a whole pixel out of it unchecked: the pixel data must
//   hold at least one pixel's bytes per row (and where the file ends before
//   the pixel data, the cache cannot be made, and the reader frees the
//   bitmap it then returns);
// - it checks a packet against the end of its bitmap, row padding included,
//   and moves past the last row inside the packet: no packet may run past
//   the image's last pixel;
// - at the end of the file its cache keeps what it held and is read on as
//   packets: the packets must cover the image before the file ends.
// A file that is not run-length encoded is passed.
bool targa_runs_sound(std::FILE* file);
