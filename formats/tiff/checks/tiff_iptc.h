// A check of TIFF files before FreeImage decodes them.
#pragma once

#include <tiffio.h>

#include <cstdio>

// Whether FreeImage's reader reads the IPTC record (tag 33723) of the
// directory `tiff` is at within the bytes libtiff holds for it. The reader
// takes libtiff's count as one of 4-byte words, but libtiff 4.5 gives it in
// bytes: so in a byte-swapped (big-endian) file it swaps four times the
// record's bytes in place, past the end of its buffer, and in any file it
// walks the records over four times their length, which passes their end
// unless they end in a byte that stops the walk (padding, as Photoshop,
// GIMP and exiftool write). True without an IPTC record.
bool tiff_iptc_read_within(TIFF* tiff);

// Whether every directory FreeImage's reader may load from the TIFF read
// from `file` (from its start) passes tiff_iptc_read_within. A file libtiff
// cannot read is passed, for the reader to report.
bool tiff_iptc_records_read_within(std::FILE* file);
