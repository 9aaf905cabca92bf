// The straightforward one-thread correction that defines the bytes.
#pragma once

#include <FreeImage.h>

#include <cstdint>

// The straightforward correction through the value table, 8-bit or
// FIT_UINT16 (level as flat_field_divide takes it); flat_field_divide gives
// exactly its samples.
FIBITMAP* flat_field_divide_reference(FIBITMAP* image, FIBITMAP* background, uint32_t level);
