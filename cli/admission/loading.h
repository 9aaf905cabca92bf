// The decoding of an admitted input through FreeImage's handle calls.
#pragma once

#include <FreeImage.h>

#include "cli/admission/admission.h"
#include "cli/input/input_source.h"

// Which readers decode an input.
enum class readers {
  ours_first,      // a reader of our own where the format has one, else FreeImage's
  freeimage_only,  // the straightforward decoding ours are held to
};

// Decodes an admitted input; nullptr when the decoder fails.
FIBITMAP* load_admitted(const input_source& source, const admission& admitted,
                        readers by = readers::ours_first);

// The two halves of load_admitted(..., readers::ours_first): the bitmap of
// the reader of our own in the format's row, nullptr when it has none or
// it leaves the file to FreeImage; then FreeImage's decoding.
FIBITMAP* load_with_own_reader(const input_source& source, const admission& admitted);
FIBITMAP* load_with_freeimage(const input_source& source, const admission& admitted);
