// A libtiff handle that reads a byte_source and prints nothing: each error
// or warning libtiff raises on it is counted on the handle instead, so that
// its reader can give the file up at the first one.
#pragma once

#include <tiffio.h>

#include <cstdint>
#include <memory>

#include "formats/shared/byte_source.h"

struct quiet_tiff {
  const byte_source* source;
  uint64_t position;  // where this handle's next read starts
  int messages;       // errors and warnings libtiff raised
  TIFF* tiff;

  explicit quiet_tiff(const byte_source& from) : source(&from), position(0), messages(0), tiff(nullptr) {}
  quiet_tiff(const quiet_tiff&) = delete;
  quiet_tiff& operator=(const quiet_tiff&) = delete;
  ~quiet_tiff();
};

// Opens the first directory of the TIFF `source` holds, mode "r" as
// FreeImage's reader opens it, with libtiff allocating at most
// `largest_allocation` bytes at once. nullptr when libtiff cannot open it;
// otherwise check `messages`. `source` must outlive the handle.
std::unique_ptr<quiet_tiff> open_quiet_tiff(const byte_source& source, int64_t largest_allocation);
