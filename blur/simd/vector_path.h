// Whether the AVX2 loops run outside the blur's own passes (the bicubic
// rescale asks); the blur's passes take their kernel set as an argument.
#pragma once

// True where the CPU has AVX2.
bool vector_path_in_use();
