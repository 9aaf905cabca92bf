// The blur that defines every output byte.
#pragma once

#include <FreeImage.h>

// The straightforward blur, one line at a time with convolve_line on one
// thread. gaussian_blur gives exactly its bytes.
FIBITMAP* gaussian_blur_reference(FIBITMAP* source, double radius);
