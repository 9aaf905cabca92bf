// The ordered policy that judges an input before anything decodes it: what
// may be decoded, as what format, and through which mend of its layout.
#pragma once

#include <FreeImage.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "cli/input/input_source.h"

// Why an input is not decoded; each has its message.
enum class refusal {
  none,
  not_a_regular_file,  // a directory, a named pipe or a device
  unknown_format,      // no readable format by content or by name
  cannot_be_opened,
  unsupported_color_mode,  // a format or TIFF layout that can never be grey the run takes
  unsafe_format,           // a decoder known to be unsafe on damaged files
  unsafe_layout,           // a layout on which its format's decoder is unsafe
  too_large,               // its correction would need more than run_memory_limit()
};

struct admission {
  refusal refused;
  FREE_IMAGE_FORMAT format;
  // What the header claims, where it could be read before decoding.
  bool size_claimed;
  unsigned width;
  unsigned height;
  unsigned bits_per_pixel;
  uint64_t needed_bytes;  // for a too_large refusal, with the limit it exceeds
  uint64_t limit_bytes;
  // Where the size was claimed: the threads the run may use, thread_count()
  // lowered to what fits its memory (fit_threads_to_memory), which
  // needed_bytes counts.
  int threads;
  // For an unsafe_layout refusal of a file that is not damaged, what its
  // layout is ("an empty XMP packet"); nullptr for a damaged one.
  const char* layout = nullptr;
  // A well-formed layout its reader mishandles, mended: the whole input in
  // memory with only that changed (see pnm_numbers.h), which
  // every later step and the decoder read instead of the input.
  std::shared_ptr<const std::vector<uint8_t>> mended;
  // The same for a mend that patches the input instead (see tiff_mend.h).
  std::shared_ptr<const patched_source> patched;
  // Whether 16-bit greyscale (FIT_UINT16) is taken besides 8-bit (--16-bit).
  bool sixteen_bit = false;
  // The image type a header-only load claims; FIT_BITMAP for a claim of
  // our own, and where no size was claimed.
  FREE_IMAGE_TYPE image_type = FIT_BITMAP;
};

// The input as the steps after a mend see it: the mended copy, under the
// input's name, or the input itself.
input_source admitted_view(const input_source& source, const admission& judged);

// The ordered policy: regular file, format by content then by name, readable,
// opened, never-greyscale formats and TIFF layouts, unsafe formats, mends of
// well-formed layouts, layouts the decoders are unsafe on, claimed size,
// memory. Stops at the first step that refuses. A 16-bit greyscale header
// passes only where `sixteen_bit`.
admission admit_image(const input_source& source, bool sixteen_bit = false);

// The policy's last steps, colour from the header and memory, on a header
// read by other means (a later page of a stack, whose file was admitted):
// `judged` takes the claim, and is refused as admit_image would refuse it.
void judge_claimed_header(admission& judged, unsigned width, unsigned height,
                          unsigned bits_per_pixel, FREE_IMAGE_TYPE image_type);

// Prints the message of a refusal.
void print_refusal(const input_source& source, const admission& refused);
