// The background mode from one counting pass over the bitmap's bytes.
#pragma once

#include <cstddef>
#include <cstdint>

// The same value as tallying every byte of the background (`width` bytes of
// each of `height` scanlines, `pitch` apart, scanline 0 first) into a value
// table and taking its background_mode, from one counting pass.
uint8_t histogram_background_mode(const uint8_t* bits, unsigned width, unsigned height,
                                  size_t pitch);
