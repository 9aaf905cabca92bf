// A check of TIFF files before FreeImage decodes them.
#pragma once

#include <cstdio>

// Whether no image of the TIFF file read from `file` (from
// its start) carries an IPTC record (tag 33723). FreeImage's reader takes
// the count libtiff gives for it as a count of 4-byte words, which this
// libtiff gives in bytes, and reads up to four times the record's length,
// past its buffer. A file libtiff cannot read is passed, for the reader to
// report.
bool tiff_without_iptc(std::FILE* file);
