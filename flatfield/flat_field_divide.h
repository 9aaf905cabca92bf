// Flat-field correction: the background mode and the pixel-by-pixel division
// of an image by its background.
#pragma once

#include <FreeImage.h>
#include <cstddef>
#include <cstdint>

struct value_entry {
  uint8_t value;
  int32_t count;
};

// Background byte values in the order they were first met, with their counts.
// Holds all 256 byte values. Each correction starts from an empty table.
struct value_table {
  value_entry entries[256];
  int32_t value_count;
};

// Counts one more occurrence of `value`, appending it when first met.
// This linear search is the reference for the background mode.
void tally_value(value_table& table, uint8_t value);

// The non-zero value with the greatest count; among equal counts the one
// met first. A mode of 0 would turn every corrected pixel black, so 0 counts
// only when it is the sole value: the mode of an empty or all-zero table.
uint8_t background_mode(const value_table& table);

// The same value as tallying every byte of the background (`width` bytes of
// each of `height` scanlines, `pitch` apart, scanline 0 first) into a value
// table and taking its background_mode, from one counting pass.
uint8_t histogram_background_mode(const uint8_t* bits, unsigned width, unsigned height,
                                  size_t pitch);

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

// The straightforward correction through the value table; flat_field_divide
// gives exactly its bytes.
FIBITMAP* flat_field_divide_reference(FIBITMAP* image, FIBITMAP* background);

// Gives `result` the image's palette (8-bit images) and resolution, as
// every corrected bitmap carries them.
void copy_image_palette_and_resolution(FIBITMAP* image, FIBITMAP* result);

// One corrected byte, by the division's order of operations.
uint8_t divide_pixel(uint8_t image_byte, uint8_t background_byte, int mode);
