// The decoding of an admitted input through FreeImage's handle calls.
#pragma once

#include <FreeImage.h>

#include "cli/admission/admission.h"
#include "cli/input/input_source.h"

// Decodes an admitted input; nullptr when the decoder fails.
FIBITMAP* load_admitted(const input_source& source, const admission& admitted);
