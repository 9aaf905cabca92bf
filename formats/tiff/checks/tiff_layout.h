// A check of how a TIFF file's first image lays out its samples, read with
// libtiff before FreeImage decodes it.
#pragma once

#include <cstdio>

// Whether FreeImage's TIFF reader can put the samples of the first image of
// the TIFF read from `file` (from its start) into the bitmap it makes for
// them. It cannot, and writes past that bitmap or through a null palette,
// for two well-formed layouts: a palette image of samples less than 8 bits
// wide but more than 8 bits a pixel (its bitmap has no palette for the
// colour map), and strips of two samples a pixel in separate planes that it
// packs into one 8-bit pixel (of 4 bits each, or of 8 bits each that are
// not grey or palette, whose planes it reads on its own). True when libtiff
// cannot read the directory at all; the loader then reports the file.
bool tiff_samples_fit_bitmap(std::FILE* file);
