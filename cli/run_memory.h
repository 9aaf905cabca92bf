// How much memory correcting an image takes, and how much a run may use.
#pragma once

#include <cstdint>

// Bytes a run needs for an image of this size and depth: the loaded bitmap,
// three 8-bit bitmaps of its size (background, result, and the working copy
// that rescaling or saving may make) and the blur's two line buffers.
// Saturates at UINT64_MAX instead of wrapping.
uint64_t run_memory_bytes(uint64_t width, uint64_t height, uint64_t bits_per_pixel);

// A run may use at most this much: the machine's physical memory, and never
// more than largest_run_bytes.
uint64_t run_memory_limit();

// 4 GiB: an 8-bit image of about 32000 x 32000 pixels (a gigapixel), more
// than any single frame that our users' scanners and cameras make. Beyond it
// the blur alone takes minutes with ordinary radii, and a header claiming
// more is far likelier damaged or hostile than real; it is refused on every
// machine, however much memory it has, so that such files fail alike
// everywhere instead of paging a big machine to a standstill.
constexpr uint64_t largest_run_bytes = uint64_t{4} << 30;

// Lowers the process's address-space limit so that a FreeImage loader which
// allocates a bitmap of whatever size a header claims fails cleanly instead
// of exhausting the machine; the destructor restores the old limit. Does
// nothing in sanitizer builds, whose shadow memory needs the address space.
struct address_space_cap {
  explicit address_space_cap(uint64_t extra_bytes);
  ~address_space_cap();
  address_space_cap(const address_space_cap&) = delete;
  address_space_cap& operator=(const address_space_cap&) = delete;
  bool active;
  uint64_t old_soft_limit;
};
