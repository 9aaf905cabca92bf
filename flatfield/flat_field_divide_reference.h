// The straightforward one-thread correction that defines the bytes.
#pragma once

#include <FreeImage.h>

// The straightforward correction through the value table; flat_field_divide
// gives exactly its bytes.
FIBITMAP* flat_field_divide_reference(FIBITMAP* image, FIBITMAP* background);
