// What the bitmap and the view corrections share: the checks of their
// parameters and reduced mode's background. Internal to correction/.
#pragma once

#include <FreeImage.h>

#include <cstdint>

#include "correction/correction.h"

correction_failure check_radius(double radius);
correction_failure check_rescale_ratio(int32_t rescale_ratio, unsigned width, unsigned height);

// A bitmap made on the way to the correction, or why none was.
struct made_bitmap {
  FIBITMAP* bitmap;  // nullptr exactly when failure != none
  correction_failure failure;
};

// Reduced mode: blur a reduced copy of `input` and enlarge it back to the
// input's size. A transparency mark on the input is cleared.
made_bitmap make_reduced_background(FIBITMAP* input, const correction_parameters& parameters,
                                    const correction_arithmetic& arithmetic);
