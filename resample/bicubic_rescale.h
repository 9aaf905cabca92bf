// Bicubic rescaling of 8-bit greyscale bitmaps on several threads, giving
// exactly the bitmap FreeImage_Rescale(source, width, height, FILTER_BICUBIC)
// gives: the same Mitchell-Netravali weights (B = C = 1/3), computed and
// normalised in the same order, the same choice and order of the two passes,
// the intermediate rounded to bytes as the library rounds it, each sum
// accumulated in increasing source order from 0, + 0.5, truncated and
// clamped to 0..255. Every operation is a separate IEEE double operation, so
// the bytes are the same on every CPU, vector width and thread count.
#pragma once

#include <FreeImage.h>

#include <cstdint>
#include <vector>

#include "image/grey_view.h"

// The source pixels that make one output pixel, and their weights.
struct bicubic_contribution {
  uint32_t first;   // first source pixel
  uint32_t count;   // source pixels first..first+count-1, trailing zero weights dropped
  size_t weights;   // index of the first weight in bicubic_weights::weights
};

struct bicubic_weights {
  std::vector<bicubic_contribution> outputs;  // one per output pixel
  std::vector<double> weights;
};

// The weights for rescaling a line of `source_size` pixels to `output_size`
// (both at least 1).
bicubic_weights make_bicubic_weights(uint32_t output_size, uint32_t source_size);

// The loops a rescale runs; both give the same bytes.
enum class rescale_loops {
  widest,  // AVX2 where the CPU has it, else the plain ones
  plain,   // the plain loops on any CPU, for comparing the two
};

// True for the bitmaps rescale_bicubic computes itself: 8-bit FIT_BITMAP with
// pixels, a black-to-white palette and no transparency.
bool rescale_covers(FIBITMAP* source);

// FreeImage_Rescale(source, width, height, FILTER_BICUBIC), computed on
// `threads` threads where rescale_covers(source), else by the library.
// Returns nullptr for a width or height of 0 or when memory runs out.
FIBITMAP* rescale_bicubic(FIBITMAP* source, unsigned width, unsigned height, int threads,
                          rescale_loops loops = rescale_loops::widest);

// Fills `result`, a bitmap of 8 bits per pixel and of the size to rescale
// to, other than the source's, with what rescale_bicubic would return, and
// gives it the source's metadata and resolution; for a source that
// rescale_covers. For callers that allocate the bitmap ahead of time.
// Returns false when memory runs out; `result` then holds no rescale.
bool rescale_bicubic_into(FIBITMAP* source, FIBITMAP* result, int threads,
                          rescale_loops loops = rescale_loops::widest);

// rescale_bicubic_into's bytes from and to views of 8-bit greyscale pixels
// (strides of either sign), the result's size other than the source's and
// apart from it. The bitmap entry points above run this same code.
bool rescale_bicubic_view(const grey_view& source, const writable_grey_view& result, int threads,
                          rescale_loops loops = rescale_loops::widest);

// The same on thread_count() threads (threads/thread_split.h).
FIBITMAP* rescale_bicubic(FIBITMAP* source, unsigned width, unsigned height);
