// A check of PCX files before FreeImage decodes them.
#pragma once

#include <cstdio>

// Whether each plane of a row of the PCX image read from `file` (from its
// start), as its header's bytes per line give it, holds the image's width.
// FreeImage's reader takes the width's pixels out of each plane of an
// image of several planes unchecked (one plane it copies safely), past the
// end of its row buffer when a plane is shorter. A file whose header is cut
// or that is no PCX file is passed.
bool pcx_planes_hold_width(std::FILE* file);
