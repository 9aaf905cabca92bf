// The benchmarks' load of an image: admitted and decoded as a run does it,
// with the run's message when there is no bitmap.
#pragma once

#include <FreeImage.h>

#include "cli/image_io.h"

// Admits and loads, printing why when there is no bitmap: the refusal, or
// the not-found line of a failed decoding.
FIBITMAP* load_image(const input_source& source);
