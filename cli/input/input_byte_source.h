// The input as a byte_source, for readers of our own (formats/shared/byte_source.h).
#pragma once

#include "cli/input/input_source.h"
#include "formats/shared/byte_source.h"

// Reads `source` through read_source, so that such a reader sees the same
// bytes, read once, as the checks and the decoders; its size is
// source_size's. `source` must outlive it. Several threads may read at
// once, as a byte_source allows: a source's kept blocks take turns under
// its own lock (block_cache.h), so readers of other sources never wait.
byte_source input_byte_source(const input_source& source);
