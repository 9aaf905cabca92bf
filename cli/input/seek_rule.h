// The one seek rule of every reader over an input source (freeimage_io.h,
// source_file.h), as on a file.
//
// Promises: any position from 0 on may be sought, past the end too (reads
// there find nothing), never one before the start; a seek refused leaves
// the position as it was.
// Caps: largest_source_position, the most an offset (off_t, long) can say.
// Callers: the readers over a source, for their own read positions.
#pragma once

#include <cstdint>
#include <limits>

constexpr auto largest_source_position = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());

// `whence` is SEEK_SET, SEEK_CUR or SEEK_END, from `position` or `size`;
// false, with `position` left as it was, for a position out of range or
// another `whence`.
bool seek_source_position(uint64_t& position, uint64_t size, int64_t offset, int whence);
