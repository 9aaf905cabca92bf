// Well-formed TIFF layouts that FreeImage's reader mishandles, mended in an
// in-memory copy before it decodes them.
#pragma once

#include <tiffio.h>

#include <cstdint>
#include <cstdio>
#include <vector>

#include "cli/input/input_source.h"

// Whether a directory of the main chain of the TIFF read from `file` (from
// its start) needs a mend: an 8-bit grey or palette image without a
// SamplesPerPixel tag (Pillow writes none: it means one, which FreeImage's
// reader takes as 65535 when it chooses how to read, and so reads each row
// as grey-and-alpha pairs, past the end of its buffer), or an IPTC record
// that the reader would read beyond (see tiff_iptc_read_within). False when
// libtiff cannot read the file.
bool tiff_needs_mend(std::FILE* file);

// Mends the TIFF file `patched` reads: each directory of the main chain
// that needs it is copied to the end of the file with a SamplesPerPixel
// entry of 1 added, or its IPTC entry left out, and the offset that pointed
// to it (in the header or the directory before) points to the copy; every
// other byte stays as it was. Only the patches are held, never the file.
// False when a directory cannot be mended so (its bytes lie outside the
// file, say), with `patched` as far as it was mended.
bool mend_tiff(patched_source& patched);

// The same for a whole TIFF file in `bytes`, mended in place; `bytes` is
// left as it was when a directory cannot be mended.
bool mend_tiff(std::vector<uint8_t>& bytes);
