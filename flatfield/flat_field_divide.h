// Flat-field correction: the background mode and the pixel-by-pixel division
// of an image by its background.
#pragma once

#include <FreeImage.h>
#include <cstddef>
#include <cstdint>

// The folder's other parts, for its users: the value table and the
// histogram that find the background mode, and the reference correction.
#include "flatfield/flat_field_divide_reference.h"
#include "flatfield/histogram_mode.h"
#include "flatfield/value_table.h"
#include "image/grey_view.h"

// Returns a new bitmap: every non-zero image byte divided by the background
// byte at the same place, times the background mode, + 0.5, truncated and
// limited to 255. Both bitmaps are 8-bit with the image's scanline layout.
// Returns nullptr when the result cannot be allocated.
// Runs on thread_count() threads (threads/thread_split.h).
FIBITMAP* flat_field_divide(FIBITMAP* image, FIBITMAP* background);

// The same correction written over `background`, which then holds exactly
// the bytes, palette and resolution flat_field_divide would return. For a
// background the program allocated itself (the direct-mode blur) this saves
// a whole new bitmap and the page faults of filling it. Returns false when
// memory runs out; `background` then holds no correction.
bool flat_field_divide_in_place(FIBITMAP* image, FIBITMAP* background);

// flat_field_divide's bytes for pixels in memory: every view has the
// image's width and height and a stride of its own (any may be negative).
// `result` may be `image` or `background` itself (the same scanline 0 and
// stride), but must not overlap either otherwise. Returns false when the
// sizes differ or memory runs out. The bitmap entry points above run this
// same code.
bool flat_field_divide_view(const grey_view& image, const grey_view& background,
                            const writable_grey_view& result);

// Gives `result` the image's palette (8-bit images) and resolution, as
// every corrected bitmap carries them.
void copy_image_palette_and_resolution(FIBITMAP* image, FIBITMAP* result);

// One corrected byte, by the division's order of operations.
uint8_t divide_pixel(uint8_t image_byte, uint8_t background_byte, int mode);
