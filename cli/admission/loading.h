// The decoding of an admitted input through FreeImage's handle calls.
#pragma once

#include <FreeImage.h>

#include "cli/admission/admission.h"
#include "cli/input/input_source.h"

// Decodes an admitted input; nullptr when the decoder fails.
FIBITMAP* load_admitted(const input_source& source, const admission& admitted);

// Admits and loads, printing why when there is no bitmap: the refusal, or
// the not-found line of a failed decoding.
FIBITMAP* load_image(const input_source& source);
