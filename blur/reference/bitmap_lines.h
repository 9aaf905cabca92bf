// The row and column access of the reference blur.
#pragma once

#include <FreeImage.h>

#include <cstdint>

// Copy one scanline or one column between a bitmap and a contiguous line.
void read_row(FIBITMAP* bitmap, uint8_t* line, uint32_t x, uint32_t y,
              uint32_t pixel_count, uint32_t bytes_per_pixel);
void write_row(FIBITMAP* bitmap, const uint8_t* line, uint32_t x, uint32_t y,
               uint32_t pixel_count, uint32_t bytes_per_pixel);
void read_column(FIBITMAP* bitmap, uint8_t* line, uint32_t x, uint32_t y,
                 uint32_t pixel_count, uint32_t bytes_per_pixel);
void write_column(FIBITMAP* bitmap, const uint8_t* line, uint32_t x, uint32_t y,
                  uint32_t pixel_count, uint32_t bytes_per_pixel);

// The same for a FIT_UINT16 bitmap: one 16-bit sample per pixel.
void read_row16(FIBITMAP* bitmap, uint16_t* line, uint32_t x, uint32_t y, uint32_t pixel_count);
void write_row16(FIBITMAP* bitmap, const uint16_t* line, uint32_t x, uint32_t y,
                 uint32_t pixel_count);
void read_column16(FIBITMAP* bitmap, uint16_t* line, uint32_t x, uint32_t y,
                   uint32_t pixel_count);
void write_column16(FIBITMAP* bitmap, const uint16_t* line, uint32_t x, uint32_t y,
                    uint32_t pixel_count);
