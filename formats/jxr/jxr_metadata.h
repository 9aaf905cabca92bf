// A check of JPEG XR files before FreeImage decodes them.
#pragma once

#include <cstdio>

// Whether every entry of the first image directory of the JPEG XR file read
// from `file` (from its start) is one jxrlib's container reader knows (of
// an unknown tag it prints a line on standard error) and takes without
// asserting, which aborts the program: each descriptive metadata
// entry (document name, description, camera make and model, page name,
// software, date, artist, host computer, copyright: text; page number: two
// shorts; rating: one short; caption: bytes of UTF-16) has its type, its
// count, its bytes within the file and, for text, its ending null, and an
// orientation is one of the eight; and whether each resolution (a float of
// dots an inch) converts to the unsigned int of dots a metre that
// FreeImage's reader makes of it, undefined out of its range. A file that is no JPEG XR container, or
// whose directory lies past its end, is passed, for the reader to report.
bool jxr_metadata_entries_sound(std::FILE* file);

// Whether the first image directory of the JPEG XR file read from `file`
// (from its start) holds no metadata entry: descriptive (names, dates,
// ratings, a caption), XMP, IPTC, Photoshop, Exif, GPS or an ICC profile.
// Debian's FreeImage does not read jxrlib's metadata as jxrlib fills it in:
// it asserts (and so aborts) on every descriptive entry, whose variant type
// it does not know, and reads Exif directories out of buffers of other
// sizes and places (fuzzing found them read past their end after an IPTC
// entry, in files without any Exif). A file that is no JPEG XR container is
// passed.
bool jxr_metadata_readable(std::FILE* file);
