// Checks of PCX files before FreeImage decodes them. Both read the header
// of the file read from `file` (from its start); a header cut short, or
// one that is no PCX header, is passed.
#pragma once

#include <cstdio>

// Whether each plane of a row of the PCX image, as its header's bytes per
// line give it, holds the image's width. FreeImage's reader takes the
// width's pixels out of each plane of an image of several planes unchecked
// (one plane it copies safely), past the end of its row buffer when a plane
// is shorter.
bool pcx_planes_hold_width(std::FILE* file);

// Whether the bytes per line in the header are at most 32 more than its
// width needs. FreeImage's reader reads every row's planes byte by byte,
// past the end of the file too, so that a header of a few pixels' width
// with lines of tens of thousands of bytes keeps it busy for many seconds.
bool pcx_lines_fit_width(std::FILE* file);
