// What the row pass and the column pass of the fast blur share: each
// thread's buffers, the pixel memory and kernel of a pass, and the layout of
// a block's padding. Internal to blur/.
//
// A block holds block_lanes lines side by side, one per vector lane, as
// line_kernels::block_element lays them out: every load is aligned and each
// position's values for 8 lines share one cache line. A task gathers the
// positions it needs (its outputs and middle more on either side, zeros
// beyond the line's ends) into its thread's block, convolves them and
// stores the bytes. Zeros add +0.0 to every sum, and each output is divided
// by the divisor of its place in the whole line, so a segment of a line
// gives exactly the bytes that the whole line gives there.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "blur/blur_plan.h"
#include "blur/simd/kernel_set.h"

// One thread's working block (plan.block_doubles doubles) and the output
// samples of a block that are not stored straight into the bitmap (bytes or
// 16-bit samples, as the plan says).
struct thread_buffers {
  double* block;
  uint8_t* bytes;
  bool touched;
};

// What both passes read: the plan, the pixel memory and each pass's kernel
// and divisors.
struct pass_context {
  const blur_plan& plan;
  const uint8_t* source_bits;  // scanline 0
  ptrdiff_t source_pitch;      // signed: scanline 0 may be the top row
  uint8_t* result_bits;
  ptrdiff_t result_pitch;
  const double* kernel;         // the pass's taps
  const double* padded_kernel;  // the same with kernel_padding zeros on each side
  int32_t kernel_length;
  const double* divisors;  // one per position of the whole line
  uint8_t* edges;          // column pass: row-pass bytes beyond each band
  std::vector<thread_buffers>& buffers;
  line_kernels::kernel_set kernels;  // the version of the line arithmetic
};

// Scanline y of the source and of the result.
inline const uint8_t* source_row(const pass_context& context, size_t y) {
  return context.source_bits + static_cast<ptrdiff_t>(y) * context.source_pitch;
}
inline uint8_t* result_row(const pass_context& context, size_t y) {
  return context.result_bits + static_cast<ptrdiff_t>(y) * context.result_pitch;
}

// The calling thread's buffers; a thread zeroes its block when it first
// takes a task, so that the block's pages are first touched there.
thread_buffers& buffers_of(const pass_context& context, int thread);

// Zeros at the positions of a block before `lead` and from lead + count on,
// in every lane: the padding beyond the line's ends.
void clear_outside(double* block, size_t padded_count, size_t lead, size_t count);

// The part of a line that a run of outputs reads: outputs first..first+count
// read pixels begin..end, which sit at positions lead.. of the padded run.
struct source_span {
  size_t begin;
  size_t end;
  size_t lead;
};

source_span span_of(size_t first, size_t count, size_t middle, size_t pixel_count);
