// The input as a byte_source, for readers of our own (formats/shared/byte_source.h).
#pragma once

#include "cli/input/input_source.h"
#include "formats/shared/byte_source.h"

// Reads `source` through read_source, so that such a reader sees the same
// bytes, read once, as the checks and the decoders; its size is
// source_size's. `source` must outlive it. The reads of a descriptor's
// kept blocks take turns, so that several threads may read at once as a
// byte_source allows.
byte_source input_byte_source(const input_source& source);
