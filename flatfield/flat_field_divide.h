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

// `level` chooses what every quotient is multiplied by: 0 for the
// background mode, otherwise `level` itself (the background is then brought
// to that value, whatever its most frequent one).
//
// Returns a new bitmap: every non-zero image sample divided by the
// background sample at the same place, times the background mode or the
// level, + 0.5, truncated and limited to 255 (8-bit greyscale bitmaps) or
// 65535 (FIT_UINT16 ones). Both bitmaps have the image's type and scanline
// layout. Returns nullptr when the result cannot be allocated or the two
// differ in type.
// Runs on thread_count() threads (threads/thread_split.h).
FIBITMAP* flat_field_divide(FIBITMAP* image, FIBITMAP* background, uint32_t level);

// The same correction written over `background`, which then holds exactly
// the samples, palette and resolution flat_field_divide would return. For a
// background the program allocated itself (the direct-mode blur) this saves
// a whole new bitmap and the page faults of filling it. Returns false when
// memory runs out or the two differ in type; `background` then holds no
// correction.
bool flat_field_divide_in_place(FIBITMAP* image, FIBITMAP* background, uint32_t level);

// flat_field_divide's samples for pixels in memory: every view has the
// image's width and height and a stride of its own (any may be negative).
// `result` may be `image` or `background` itself (the same scanline 0 and
// stride), but must not overlap either otherwise. Returns false when the
// sizes differ or memory runs out. The bitmap entry points above run this
// same code.
bool flat_field_divide_view(const grey_view& image, const grey_view& background,
                            const writable_grey_view& result, uint32_t level);
bool flat_field_divide_view(const grey16_view& image, const grey16_view& background,
                            const writable_grey16_view& result, uint32_t level);

// Gives `result` the image's palette (8-bit images) and resolution, as
// every corrected bitmap carries them.
void copy_image_palette_and_resolution(FIBITMAP* image, FIBITMAP* result);

// One corrected byte, by the division's order of operations; `mode` is the
// multiplier, the background mode or the level.
uint8_t divide_pixel(uint8_t image_byte, uint8_t background_byte, int mode);

// The multiplier divide_pixel is given for a level: every level from 65535
// up gives 255 for every quotient of bytes (at least 1/255), so larger ones
// are taken as 65535, which keeps divide_pixel's sums within an int.
int byte_scale(uint32_t level);

// One corrected 16-bit sample, by the same order: 0 where either sample is
// 0, else image / background, times `scale`, + 0.5, truncated, 65535 at most.
uint16_t divide_sample(uint16_t image, uint16_t background, uint32_t scale);
