#include "formats/tiff/tiff_grey_reader.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "formats/tiff/tiff_grey_layout.h"
#include "formats/tiff/tiff_source_handle.h"
#include "threads/thread_split.h"

namespace {

// What the threads may hold together (their handles' strip tables and
// their buffers), unless the bitmap is larger: the correction
// after the read needs several times the bitmap, so that much is free
// while the reader runs.
constexpr uint64_t thread_state_budget = uint64_t{64} << 20;

// A valid file's single allocations inside libtiff (a strip's coded bytes,
// the strip tables) stay within the file's size; the floor covers the
// codecs' own state.
constexpr uint64_t libtiff_allocation_floor = uint64_t{64} << 20;
constexpr uint64_t libtiff_allocation_slack = uint64_t{1} << 20;

int64_t largest_libtiff_allocation(const byte_source& source) {
  return static_cast<int64_t>(
      std::max(libtiff_allocation_floor, std::min(source.size, uint64_t{1} << 60) +
                                             libtiff_allocation_slack));
}

// About this many pixel bytes to a task: few enough tasks to keep the
// hand-out cheap, enough to share the work evenly.
constexpr uint64_t task_pixel_bytes = uint64_t{256} << 10;

// Deflate strips go to a thread in runs of at least this many.
constexpr int64_t shortest_deflate_run = 8;

// A whole strip's bytes: RowsPerStrip may be far beyond the image's height.
uint64_t strip_bytes(const tiff_grey_layout& layout) {
  return std::min(layout.rows_per_strip, layout.height) * uint64_t{layout.width};
}

struct bitmap_view {
  uint8_t* bits;
  uint64_t pitch;
  uint32_t height;
  uint8_t* row(uint64_t tiff_row) const { return bits + (height - 1 - tiff_row) * pitch; }
};

// The strip's rows are decoded packed, top row first, into the start of the
// block of bitmap rows they belong to (bottom row first, `pitch` apart),
// then put in place: reversed, spread from the back, and the padding after
// each row cleared as FreeImage's zero-filled bitmap has it.
bool read_strip(TIFF* tiff, const tiff_grey_layout& layout, const bitmap_view& bitmap,
                uint32_t strip) {
  const uint64_t top = uint64_t{strip} * layout.rows_per_strip;
  const uint64_t rows = std::min<uint64_t>(layout.rows_per_strip, layout.height - top);
  const uint64_t width = layout.width;
  uint8_t* block = bitmap.row(top + rows - 1);
  const auto wanted = static_cast<tmsize_t>(rows * width);
  if (TIFFReadEncodedStrip(tiff, strip, block, wanted) != wanted) return false;
  for (uint64_t i = 0, j = rows - 1; i < j; ++i, --j)
    std::swap_ranges(block + i * width, block + (i + 1) * width, block + j * width);
  if (bitmap.pitch != width) {
    for (uint64_t i = rows; i-- > 0;) {
      std::memmove(block + i * bitmap.pitch, block + i * width, width);
      std::memset(block + i * bitmap.pitch + width, 0, bitmap.pitch - width);
    }
  }
  return true;
}

// libtiff's Deflate decoder (through libdeflate, when a whole strip is
// asked for) accepts a strip whose data would run past the strip's end,
// and then leaves the strip's last bytes (from the match that did not fit
// on) as the buffer held them. FreeImage's reader decodes every strip into
// one buffer, zero-filled once: those bytes are then the strip before's.
// The same buffer history here gives the same pixels. Each task takes a
// run of strips in order through one buffer; a run that does not start the
// image starts from the strip before it, decoded twice, over zeros and over
// 0xFF: the decoder writes a prefix of the buffer, and a byte left as it
// was differs between the two (with horizontal differencing, as every sum
// from it on in its row does), so two equal results are that strip's whole
// decoding, whatever FreeImage's buffer held. Two unequal ones decline the
// file.
bool decode_strip(TIFF* tiff, const tiff_grey_layout& layout, uint32_t strip, uint8_t* buffer) {
  const uint64_t top = uint64_t{strip} * layout.rows_per_strip;
  const uint64_t rows = std::min<uint64_t>(layout.rows_per_strip, layout.height - top);
  const auto wanted = static_cast<tmsize_t>(rows * layout.width);
  return TIFFReadEncodedStrip(tiff, strip, buffer, wanted) == wanted;
}

bool start_run_of_strips(TIFF* tiff, const tiff_grey_layout& layout, uint32_t first_strip,
                         std::vector<uint8_t>& buffer, std::vector<uint8_t>& other) {
  std::fill(buffer.begin(), buffer.end(), uint8_t{0});
  if (first_strip == 0) return true;
  other.assign(buffer.size(), 0xFF);
  return decode_strip(tiff, layout, first_strip - 1, buffer.data()) &&
         decode_strip(tiff, layout, first_strip - 1, other.data()) && buffer == other;
}

bool read_strip_through_buffer(TIFF* tiff, const tiff_grey_layout& layout,
                               const bitmap_view& bitmap, uint32_t strip,
                               std::vector<uint8_t>& buffer) {
  if (!decode_strip(tiff, layout, strip, buffer.data())) return false;
  const uint64_t top = uint64_t{strip} * layout.rows_per_strip;
  const uint64_t rows = std::min<uint64_t>(layout.rows_per_strip, layout.height - top);
  for (uint64_t k = 0; k < rows; ++k)
    std::memcpy(bitmap.row(top + k), buffer.data() + k * layout.width, layout.width);
  return true;
}

// FreeImage's reader zero-fills its tile buffer before each tile, so a tile
// decoded short (see read_strip_through_buffer) ends in zeros there too.
bool read_tile(TIFF* tiff, const tiff_grey_layout& layout, const bitmap_view& bitmap,
               uint32_t tile, std::vector<uint8_t>& buffer) {
  const uint32_t across = static_cast<uint32_t>(
      (uint64_t{layout.width} + layout.tile_width - 1) / layout.tile_width);
  const uint32_t left = tile % across * layout.tile_width;
  const uint32_t top = tile / across * layout.tile_length;
  const auto tile_bytes = static_cast<tmsize_t>(uint64_t{layout.tile_width} * layout.tile_length);
  std::fill(buffer.begin(), buffer.end(), uint8_t{0});
  if (TIFFReadTile(tiff, buffer.data(), left, top, 0, 0) != tile_bytes) return false;
  const uint64_t rows = std::min<uint64_t>(layout.tile_length, layout.height - top);
  const uint64_t columns = std::min<uint64_t>(layout.tile_width, layout.width - left);
  for (uint64_t k = 0; k < rows; ++k)
    std::memcpy(bitmap.row(top + k) + left, buffer.data() + k * layout.tile_width, columns);
  return true;
}

struct bitmap_deleter {
  void operator()(FIBITMAP* bitmap) const { FreeImage_Unload(bitmap); }
};

void set_palette(FIBITMAP* bitmap, bool minis_white) {
  RGBQUAD* palette = FreeImage_GetPalette(bitmap);
  for (int i = 0; i < 256; ++i) {
    const auto grey = static_cast<BYTE>(minis_white ? 255 - i : i);
    palette[i].rgbRed = palette[i].rgbGreen = palette[i].rgbBlue = grey;
  }
}

// Every handle of one read, each used by one thread; handle 0 is the one
// the layout was read with.
struct strip_readers {
  const byte_source& source;
  const tiff_grey_layout& layout;
  std::vector<std::unique_ptr<quiet_tiff>> handles;
  std::vector<std::vector<uint8_t>> buffers;  // tiles', or Deflate strips'
  std::vector<std::vector<uint8_t>> other_buffers;  // Deflate strips' second decoding
  std::atomic<bool> failed{false};
};

// The thread's handle, opened on its first task and checked to see the same
// layout.
TIFF* handle_for(strip_readers& readers, int thread) {
  std::unique_ptr<quiet_tiff>& handle = readers.handles[static_cast<size_t>(thread)];
  if (handle == nullptr) {
    handle = open_quiet_tiff(readers.source, largest_libtiff_allocation(readers.source));
    tiff_grey_layout seen{};
    if (handle == nullptr ||
        !read_tiff_grey_layout(handle->tiff, readers.source.size, seen) || !(seen == readers.layout))
      return nullptr;
  }
  if (handle->messages != 0) return nullptr;
  return handle->tiff;
}

void read_units(strip_readers& readers, const bitmap_view& bitmap, int thread, int64_t begin,
                int64_t end) {
  if (readers.failed.load(std::memory_order_relaxed)) return;
  try {
    TIFF* tiff = handle_for(readers, thread);
    if (tiff == nullptr) {
      readers.failed = true;
      return;
    }
    const tiff_grey_layout& layout = readers.layout;
    std::vector<uint8_t>& buffer = readers.buffers[static_cast<size_t>(thread)];
    if (buffer.empty() && (layout.tiled || layout.deflate))
      buffer.resize(layout.tiled ? uint64_t{layout.tile_width} * layout.tile_length
                                 : strip_bytes(layout));
    if (layout.deflate && !layout.tiled &&
        !start_run_of_strips(tiff, layout, static_cast<uint32_t>(begin), buffer,
                             readers.other_buffers[static_cast<size_t>(thread)])) {
      readers.failed = true;
      return;
    }
    for (int64_t unit = begin; unit < end; ++unit) {
      const auto u = static_cast<uint32_t>(unit);
      const bool read = layout.tiled     ? read_tile(tiff, layout, bitmap, u, buffer)
                        : layout.deflate ? read_strip_through_buffer(tiff, layout, bitmap, u, buffer)
                                         : read_strip(tiff, layout, bitmap, u);
      if (!read || readers.handles[static_cast<size_t>(thread)]->messages != 0) {
        readers.failed = true;
        return;
      }
    }
  } catch (...) {
    readers.failed = true;
  }
}

bool read_pixels(std::unique_ptr<quiet_tiff> first, const byte_source& source,
                 const tiff_grey_layout& layout, FIBITMAP* bitmap, int threads) {
  const bitmap_view view{FreeImage_GetBits(bitmap), FreeImage_GetPitch(bitmap), layout.height};
  const uint64_t unit_bytes = layout.tiled
                                  ? uint64_t{layout.tile_width} * layout.tile_length
                                  : strip_bytes(layout);
  threads = std::max(1, threads);
  auto units_per_task =
      static_cast<int64_t>(std::max<uint64_t>(1, task_pixel_bytes / std::max<uint64_t>(1, unit_bytes)));
  if (layout.deflate && !layout.tiled) {
    // One run of strips a thread, each long enough for its start's two
    // extra decodings to cost little.
    const int64_t runs = std::clamp<int64_t>(layout.units / shortest_deflate_run, 1, threads);
    units_per_task = (layout.units + runs - 1) / runs;
  }
  const int64_t tasks = (layout.units + units_per_task - 1) / units_per_task;
  threads = static_cast<int>(std::clamp<int64_t>(tasks, 1, threads));
  // Each handle holds the file's whole offset and byte-count tables (8 bytes
  // an entry each), and each thread a whole tile's buffer (two strips' for
  // Deflate strips), however little of the tile lies in the image: a file
  // of millions of tiny strips, or of huge tiles over a thin image, would
  // cost that per thread. Threads are given only while what they hold stays
  // within the budget.
  const uint64_t table_bytes = static_cast<uint64_t>(layout.units) * 16;
  const uint64_t buffer_bytes = layout.tiled ? unit_bytes : layout.deflate ? 2 * unit_bytes : 0;
  const uint64_t budget =
      std::max<uint64_t>(thread_state_budget, uint64_t{view.pitch} * layout.height);
  const auto affordable = static_cast<int64_t>(
      std::max<uint64_t>(1, budget / std::max<uint64_t>(1, table_bytes + buffer_bytes)));
  threads = static_cast<int>(std::min<int64_t>(threads, affordable));
  strip_readers readers{source, layout, {}, {}, {}, {}};
  readers.handles.resize(static_cast<size_t>(threads));
  readers.buffers.resize(static_cast<size_t>(threads));
  readers.other_buffers.resize(static_cast<size_t>(threads));
  readers.handles[0] = std::move(first);
  split_across_threads(layout.units, units_per_task, threads,
                       [&](int thread, int64_t begin, int64_t end) {
                         read_units(readers, view, thread, begin, end);
                       });
  if (readers.failed) return false;
  for (const std::unique_ptr<quiet_tiff>& handle : readers.handles)
    if (handle != nullptr && handle->messages != 0) return false;
  return true;
}

}  // namespace

FIBITMAP* read_tiff_grey(const byte_source& source, int threads) {
  // Whatever fails on the way, memory included, declines the file and
  // leaves nothing allocated.
  try {
    std::unique_ptr<quiet_tiff> first =
        open_quiet_tiff(source, largest_libtiff_allocation(source));
    tiff_grey_layout layout{};
    if (first == nullptr || !read_tiff_grey_layout(first->tiff, source.size, layout) ||
        first->messages != 0)
      return nullptr;
    // As FreeImage's reader allocates: zero-filled, a grey ramp, 72 dots an
    // inch until the resolution is set.
    std::unique_ptr<FIBITMAP, bitmap_deleter> bitmap(
        FreeImage_Allocate(static_cast<int>(layout.width), static_cast<int>(layout.height), 8,
                           FI_RGBA_RED_MASK, FI_RGBA_GREEN_MASK, FI_RGBA_BLUE_MASK));
    if (bitmap == nullptr) return nullptr;
    if (layout.resolution_set) {
      FreeImage_SetDotsPerMeterX(bitmap.get(), layout.dots_per_metre_x);
      FreeImage_SetDotsPerMeterY(bitmap.get(), layout.dots_per_metre_y);
    }
    set_palette(bitmap.get(), layout.minis_white);
    if (!read_pixels(std::move(first), source, layout, bitmap.get(), threads)) return nullptr;
    return bitmap.release();
  } catch (...) {
    return nullptr;
  }
}

FIBITMAP* read_tiff_grey(const byte_source& source) {
  return read_tiff_grey(source, thread_count());
}
