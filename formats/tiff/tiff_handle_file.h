// The caller's FreeImageIO as the file of a libtiff client, with libtiff's
// many small writes gathered into few large ones.
#pragma once

#include <FreeImage.h>
#include <tiffio.h>

#include <cstdint>
#include <vector>

// The output, reached through the caller's FreeImageIO. libtiff seeks to the
// end before every strip, and each seek of a stdio file flushes its buffer:
// a write and a seek per strip, 8192 of each for an 8192 x 8192 image. Here
// libtiff's writes are gathered into one buffer of consecutive bytes, which
// goes to the handle when a write lands elsewhere, when it is full and at
// the end; the handle receives the same bytes at the same places.
struct handle_file {
  FreeImageIO* io;
  fi_handle handle;
  long position;  // libtiff's position in the file
  long end;       // the file's end, counting the bytes not yet handed on
  std::vector<uint8_t> pending;
  long pending_start = 0;
  bool failed = false;
  bool out_of_memory = false;  // why it failed, where the buffer could not grow
};

// The handle at its current position; failed when its position or size
// cannot be learnt.
handle_file open_handle(FreeImageIO* io, fi_handle handle);

// A TIFF that writes through `file`, or nullptr.
TIFF* open_tiff_over(handle_file& file);

// Hands the gathered bytes on to the handle; false once any write or seek
// of the handle has failed.
bool hand_on(handle_file& file);
