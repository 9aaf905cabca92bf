// A reader of our own for the plain 8-bit greyscale TIFFs the program
// corrects, decoding strips or tiles on several threads.
//
// QUICK NOTES
// - Gives exactly the bitmap FreeImage_LoadFromHandle(FIF_TIFF, io, handle, 0)
//   gives for the same bytes: FIT_BITMAP, 8 bpp, the same size, pitch and
//   pixels (scanline 0 the last row of the file, whatever its Orientation
//   tag says, as FreeImage ignores it), a black-to-white palette (white to
//   black for MinIsWhite), no transparency, no background colour, no ICC
//   profile, no metadata, no thumbnail, and the resolution FreeImage's
//   reader computes (300 dots an inch when the file names none).
// - An image without a SamplesPerPixel tag (Pillow writes none for grey) is
//   read as one sample, as FreeImage reads it once the tag is added (the
//   program mends such files before loading them). Unmended, FreeImage's
//   reader reads each row as grey-and-alpha pairs, past its buffer, and
//   marks the bitmap transparent with a table of those reads.
// - Declines (returns nullptr, having printed nothing) every other file:
//   any layout read_tiff_grey_layout does not take, any error or warning
//   libtiff raises on any of its handles, a strip or tile that decodes
//   short, and memory it cannot have. FreeImage then reads the file.
// - One libtiff handle per thread, each with an offset of its own into the
//   same byte_source; each handle prints nothing, and libtiff allocates at
//   most a bounded amount at once on it. Uncompressed and LZW strips are
//   decoded into the bitmap itself; tiles and Deflate strips through one
//   buffer a thread, filled as FreeImage's reader fills its own (Deflate
//   can leave a damaged strip's last bytes as the buffer held them): at
//   most two strips' bytes a thread, a strip's for FreeImage's own reader.
//   No copy of the file.
#pragma once

#include <FreeImage.h>

#include "formats/shared/byte_source.h"

// Reads the first image of the TIFF in `source` on up to `threads` threads;
// nullptr declines the file.
FIBITMAP* read_tiff_grey(const byte_source& source, int threads);

// The same on thread_count() threads (threads/thread_split.h).
FIBITMAP* read_tiff_grey(const byte_source& source);
