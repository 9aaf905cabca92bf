// A check of JPEG XR files before FreeImage decodes them.
#pragma once

#include <cstdio>

// Whether every entry of the first image directory of the JPEG XR file read
// from `file` (from its start) is one jxrlib's container reader takes
// without asserting, which aborts the program: each descriptive metadata
// entry (document name, description, camera make and model, page name,
// software, date, artist, host computer, copyright: text; page number: two
// shorts; rating: one short; caption: bytes of UTF-16) has its type, its
// count, its bytes within the file and, for text, its ending null, and an
// orientation is one of the eight; and whether each resolution (a float of
// dots an inch) converts to the unsigned int of dots a metre that
// FreeImage's reader makes of it, undefined out of its range. A file that is no JPEG XR container, or
// whose directory lies past its end, is passed, for the reader to report.
bool jxr_metadata_entries_sound(std::FILE* file);
