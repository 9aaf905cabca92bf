// A source as mended: its own bytes with patches laid over them, so that a
// mend of a few directories costs those, not a copy of the file.
//
// Promises: a read gives the base's bytes with every patch over them in
// order, a later one over an earlier, and the patches from `base_size` on
// appended; where the base now ends sooner than it did, the view ends
// there too, and no byte past it is made up.
// Caps: none of its own; the base's reads keep to the base's.
// Callers: the mends, which build one; read_source and source_size, which
// read one (input_source.h brings this header in, since whoever holds a
// source may be handed a mended one).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "cli/input/input_source.h"

// Bytes that replace, or follow, those of a source from `at` on.
struct source_patch {
  uint64_t at;
  std::vector<uint8_t> bytes;
};

// The patches from `base_size` on must cover all the bytes from there on.
struct patched_source {
  input_source base;
  uint64_t base_size;
  std::vector<source_patch> patches;
};

// `patched` read as a source, under the base's name.
input_source patched_input(const patched_source& patched);

// Bytes in the view: the base's size or the end of its last patch, as the
// later.
uint64_t patched_size(const patched_source& patched);

// Copies up to `count` bytes of the view from `offset` on; returns how many
// there were.
size_t read_patched(const patched_source& patched, uint64_t offset, uint8_t* buffer,
                    size_t count);
