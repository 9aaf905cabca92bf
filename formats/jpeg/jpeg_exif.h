// A check of the Exif metadata of JPEG files before FreeImage decodes them.
#pragma once

#include <cstdio>

// Whether the directories of every Exif segment (every APP1 segment that
// starts with "Exif\0\0", wherever it lies) of the JPEG file read from
// `file` (from its start) lie where FreeImage's Exif reader can read them:
// the first directory with its entries and its next-directory offset, and
// every Exif, GPS and interoperability directory it points at with its
// entries, within the segment. The reader reads the first directory's
// next-directory offset unchecked, a sub-directory's entry count at any
// offset short of the segment's end, and checks a directory's entries
// against the end two bytes short. A maker note must leave the 12 bytes the
// reader compares with makers' signatures within the segment, and a Sigma
// or Foveon one needs a Model of 10 bytes or none. Canon's maker
// note (a directory where
// its value lies) is followed too, and its tags that the reader splits into
// 16-bit values must be of a 16-bit type or wider, or hold no component,
// or it reads past them. (Other makers' notes, whose directories lie at
// offsets each maker defines, are not followed: their readers take every
// type and count of entry, one of 0 to 5 components or of billions, on
// every tag, without reading past a value.)
bool jpeg_exif_directories_within(std::FILE* file);

// The same for every EXIF chunk of a WebP file read from `file` (from its
// start): FreeImage's WebP reader hands the chunk to the same Exif reader.
bool webp_exif_directories_within(std::FILE* file);
