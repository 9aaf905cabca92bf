// A check of MNG and JNG files before FreeImage decodes them.
#pragma once

#include <cstdio>

// Whether the MNG or JNG stream read from `file` (from its start) holds,
// after its 8-byte signature, whole chunks up to one that ends the stream
// (IEND or MEND). FreeImage's reader does not stop at the end of the file:
// on a stream cut short its reads fail unnoticed and it goes on with what
// they left in its variables, which can keep it looping for ever.
bool mng_chunks_complete(std::FILE* file);

// Whether every bKGD chunk of the MNG or JNG stream read from `file` (from
// its start) holds the 6 bytes of a colour background. FreeImage's reader
// copies 6 bytes out of it, but a greyscale image's bKGD holds 2 (as
// GraphicsMagick writes them): it reads past the chunk's buffer. A stream
// cut short is judged on what it holds.
bool mng_backgrounds_hold_colours(std::FILE* file);
