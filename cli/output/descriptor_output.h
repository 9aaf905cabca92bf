// The encoders' output: a FreeImageIO over the result's descriptor, with a
// write position of its own and a buffer that collects the encoder's many
// small writes into few large ones.
#pragma once

#include <FreeImage.h>

#include <cstdint>
#include <vector>

#include "cli/output/save_result.h"
#include "correction/correction.h"

constexpr size_t tiff_header_bytes = 8;

struct descriptor_output {
  int descriptor;
  uint64_t position;
  uint64_t end;  // the file's size as written so far
  std::vector<uint8_t> pending;
  uint64_t pending_start;
  int error;  // the first failure; the encoder only learns that a write came up short
  // A TIFF writer starts every file with its header at offset 0. Where the
  // header is held, those first bytes go to `header` only and the file's
  // own first bytes (an earlier page's header) stay; otherwise they go to
  // both.
  bool header_held;
  uint8_t header[tiff_header_bytes];
};

// An output that starts writing at offset 0 of `descriptor`, which must be
// open for reading and writing, `end` bytes long so far.
descriptor_output open_descriptor_output(int descriptor, uint64_t end, bool header_held);

// Writes `bitmap` in `format` with flags 0 onto `output`, as write_result
// says, and hands every byte on to the descriptor.
save_outcome encode_onto(descriptor_output& output, FIBITMAP* bitmap, FREE_IMAGE_FORMAT format,
                         const correction_arithmetic& arithmetic);
