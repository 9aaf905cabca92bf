// Whether the AVX2 loops run outside the blur's own passes (the bicubic
// rescale asks); the blur's passes take their kernel set as an argument.
#pragma once

// True where the CPU has AVX2, unless a rescale_vector_path_off lives.
bool vector_path_in_use();

// Makes vector_path_in_use() false while it lives, so that the rescale's
// tests reach its plain loops on an AVX2 CPU. Process-wide: no rescale may
// run on another thread meanwhile. Only until the rescale takes its path as
// an argument, as the blur does.
class rescale_vector_path_off {
 public:
  rescale_vector_path_off();
  ~rescale_vector_path_off();
  rescale_vector_path_off(const rescale_vector_path_off&) = delete;
  rescale_vector_path_off& operator=(const rescale_vector_path_off&) = delete;
};
