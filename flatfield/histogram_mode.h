// The background mode from one counting pass over the bitmap's bytes.
#pragma once

#include <cstdint>

#include "image/grey_view.h"

// The same value as tallying every byte of the background (scanline 0
// first, each from its first byte) into a value table and taking its
// background_mode, from one counting pass.
uint8_t histogram_background_mode(const grey_view& background);

// The same for 16-bit samples: value_table16's mode of the background's
// samples tallied in that order.
uint16_t histogram_background_mode(const grey16_view& background);
