#include "formats/tiff/tiff_writer.h"

#include <tiffio.h>

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

#include "formats/tiff/tiff_handle_file.h"
#include "formats/tiff/tiff_memory_file.h"
#include "threads/thread_split.h"

namespace {

struct image_fields {
  uint32_t width;
  uint32_t height;
  uint32_t sample_bytes;  // 1 or 2: the bitmap's grey samples, in the machine's byte order
  double x_resolution;  // dots per inch
  double y_resolution;
};

// Dots per metre to the whole dots per inch that FreeImage writes.
double dots_per_inch(unsigned dots_per_metre) {
  return static_cast<double>(static_cast<unsigned long>(0.5 + 0.0254 * dots_per_metre));
}

// The fields FreeImage sets for an 8- or 16-bit greyscale bitmap saved with
// TIFF_DEFAULT, in its order: LZW with horizontal differencing, strips of
// libtiff's default size (which the sample size sets, so the depth comes
// before it). The file is in the machine's byte order, as the bitmap's
// samples are.
void set_fields(TIFF* tiff, const image_fields& image) {
  TIFFSetField(tiff, TIFFTAG_SAMPLEFORMAT, SAMPLEFORMAT_UINT);
  TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, image.width);
  TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, image.height);
  TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 1);
  TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 8 * image.sample_bytes);
  TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
  TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(tiff, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT);
  TIFFSetField(tiff, TIFFTAG_FILLORDER, FILLORDER_MSB2LSB);
  TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(tiff, static_cast<uint32_t>(-1)));
  TIFFSetField(tiff, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
  TIFFSetField(tiff, TIFFTAG_XRESOLUTION, image.x_resolution);
  TIFFSetField(tiff, TIFFTAG_YRESOLUTION, image.y_resolution);
  TIFFSetField(tiff, TIFFTAG_SUBFILETYPE, static_cast<uint32_t>(0));
  TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
  TIFFSetField(tiff, TIFFTAG_PREDICTOR, 2);
}

uint32_t rows_per_strip(TIFF* tiff) {
  uint32_t rows = 0;
  TIFFGetField(tiff, TIFFTAG_ROWSPERSTRIP, &rows);
  return rows;
}

constexpr size_t tiff_header_bytes = 8;

// One thread's strip coding: a TIFF of the whole image's fields that is never
// finished, only used to code strips into its memory file.
struct strip_coder {
  TIFF* tiff = nullptr;
  memory_file file;
  std::vector<uint8_t> rows;  // one strip's rows, top row first, no padding
};

// Coded strips of one task, one after another.
struct coded_strips {
  std::vector<uint8_t> bytes;
  std::vector<uint64_t> sizes;
};

struct strip_layout {
  FIBITMAP* bitmap;
  image_fields image;
  uint32_t strip_rows;
  uint32_t strip_count;
};

bool open_coder(strip_coder& coder, const strip_layout& layout) {
  coder.tiff = open_tiff_in_memory(coder.file);
  if (coder.tiff == nullptr) return false;
  set_fields(coder.tiff, layout.image);
  return rows_per_strip(coder.tiff) == layout.strip_rows;
}

// Codes strips first..last-1 into `out`. TIFF rows run from the top of the
// picture, the bitmap's scanlines from the bottom.
bool code_strips(strip_coder& coder, const strip_layout& layout, uint32_t first, uint32_t last,
                 coded_strips& out) {
  out.bytes.clear();
  out.sizes.clear();
  const size_t row_bytes = static_cast<size_t>(layout.image.width) * layout.image.sample_bytes;
  const uint32_t height = layout.image.height;
  for (uint32_t strip = first; strip < last; ++strip) {
    const uint32_t top = strip * layout.strip_rows;
    const uint32_t rows = std::min(layout.strip_rows, height - top);
    coder.rows.resize(rows * row_bytes);
    for (uint32_t r = 0; r < rows; ++r)
      std::memcpy(coder.rows.data() + r * row_bytes,
                  FreeImage_GetScanLine(layout.bitmap, static_cast<int>(height - 1 - (top + r))),
                  row_bytes);
    coder.file.bytes.resize(tiff_header_bytes);
    coder.file.position = tiff_header_bytes;
    const auto size = static_cast<tmsize_t>(coder.rows.size());
    if (TIFFWriteEncodedStrip(coder.tiff, strip, coder.rows.data(), size) != size) return false;
    const uint64_t offset = TIFFGetStrileOffset(coder.tiff, strip);
    const uint64_t count = TIFFGetStrileByteCount(coder.tiff, strip);
    if (offset + count > coder.file.bytes.size()) return false;
    out.bytes.insert(out.bytes.end(), coder.file.bytes.begin() + static_cast<ptrdiff_t>(offset),
                     coder.file.bytes.begin() + static_cast<ptrdiff_t>(offset + count));
    out.sizes.push_back(count);
  }
  return true;
}

// Raw pixel bytes per task, and coded tasks that may wait for their turn per
// thread: a few MiB in all, and every thread has tasks ahead of the writer.
constexpr uint64_t task_pixel_bytes = 64 * 1024;
constexpr uint32_t waiting_tasks_per_thread = 4;

// The tasks' coded strips pass through a ring of slots and are written in
// task order by whichever thread finds the next one ready and no other
// thread writing; a thread whose task would overrun the ring waits (blocked,
// not spinning) until the writer has made room.
struct strip_pipeline {
  TIFF* out;
  const strip_layout& layout;
  uint32_t strips_per_task;
  uint32_t task_count;
  std::vector<coded_strips> slots;
  std::vector<uint8_t> ready;  // per task
  std::mutex lock;
  std::condition_variable room;
  uint32_t next_to_write = 0;
  bool writing = false;
  bool failed = false;
  // The coding of a strip into memory fails only when memory runs out.
  bool out_of_memory = false;
};

bool write_task(strip_pipeline& p, uint32_t task) {
  const coded_strips& coded = p.slots[task % p.slots.size()];
  uint64_t offset = 0;
  for (size_t s = 0; s < coded.sizes.size(); ++s) {
    const uint32_t strip = task * p.strips_per_task + static_cast<uint32_t>(s);
    const auto size = static_cast<tmsize_t>(coded.sizes[s]);
    if (TIFFWriteRawStrip(p.out, strip, const_cast<uint8_t*>(coded.bytes.data()) + offset, size) !=
        size)
      return false;
    offset += coded.sizes[s];
  }
  return true;
}

// Called by the thread that has just coded `task`.
void finish_task(strip_pipeline& p, uint32_t task) {
  std::unique_lock<std::mutex> held(p.lock);
  p.ready[task] = 1;
  if (p.writing) return;
  p.writing = true;
  while (!p.failed && p.next_to_write < p.task_count && p.ready[p.next_to_write]) {
    const uint32_t next = p.next_to_write;
    held.unlock();
    const bool written = write_task(p, next);
    held.lock();
    if (!written) p.failed = true;
    ++p.next_to_write;
    p.room.notify_all();
  }
  p.writing = false;
}

void code_task(strip_pipeline& p, strip_coder& coder, uint32_t task) {
  {
    std::unique_lock<std::mutex> held(p.lock);
    p.room.wait(held, [&] { return p.failed || task < p.next_to_write + p.slots.size(); });
    if (p.failed) return;
  }
  const uint32_t first = task * p.strips_per_task;
  const uint32_t last = std::min(first + p.strips_per_task, p.layout.strip_count);
  // A task that ends without finishing holds back every later one: memory
  // that runs out is the pipeline's failure, never an exception.
  bool coded = false;
  try {
    coded = (coder.tiff != nullptr || open_coder(coder, p.layout)) &&
            code_strips(coder, p.layout, first, last, p.slots[task % p.slots.size()]);
  } catch (const std::bad_alloc&) {
    coded = false;
  }
  if (!coded) {
    const std::lock_guard<std::mutex> held(p.lock);
    p.failed = true;
    p.out_of_memory = true;
    p.room.notify_all();
    return;
  }
  finish_task(p, task);
}

tiff_save write_strips(TIFF* out, const strip_layout& layout, int threads) {
  const uint64_t strip_bytes =
      static_cast<uint64_t>(layout.strip_rows) * layout.image.width * layout.image.sample_bytes;
  const auto strips_per_task = static_cast<uint32_t>(
      std::max<uint64_t>(1, task_pixel_bytes / std::max<uint64_t>(1, strip_bytes)));
  strip_pipeline p{out, layout, strips_per_task,
                   (layout.strip_count + strips_per_task - 1) / strips_per_task, {}, {}, {}, {}};
  p.slots.resize(waiting_tasks_per_thread * static_cast<size_t>(threads));
  p.ready.assign(p.task_count, 0);

  std::vector<strip_coder> coders(static_cast<size_t>(threads));
  split_across_threads(p.task_count, 1, threads, [&](int thread, int64_t begin, int64_t end) {
    for (int64_t task = begin; task < end; ++task)
      code_task(p, coders[static_cast<size_t>(thread)], static_cast<uint32_t>(task));
  });
  for (strip_coder& coder : coders)
    if (coder.tiff != nullptr) TIFFCleanup(coder.tiff);
  if (p.out_of_memory) return tiff_save::out_of_memory;
  return !p.failed && p.next_to_write == p.task_count ? tiff_save::written : tiff_save::failed;
}

bool has_metadata(FIBITMAP* bitmap) {
  for (int model = FIMD_COMMENTS; model <= FIMD_EXIF_RAW; ++model)
    if (FreeImage_GetMetadataCount(static_cast<FREE_IMAGE_MDMODEL>(model), bitmap) != 0) return true;
  return false;
}

}  // namespace

bool tiff_writer_covers(FIBITMAP* bitmap) {
  if (bitmap == nullptr || !FreeImage_HasPixels(bitmap)) return false;
  const FREE_IMAGE_TYPE type = FreeImage_GetImageType(bitmap);
  const unsigned bits = FreeImage_GetBPP(bitmap);
  if (!((type == FIT_BITMAP && bits == 8) || (type == FIT_UINT16 && bits == 16)) ||
      FreeImage_GetColorType(bitmap) != FIC_MINISBLACK || FreeImage_IsTransparent(bitmap))
    return false;
  const FIICCPROFILE* profile = FreeImage_GetICCProfile(bitmap);
  if (profile != nullptr && profile->size != 0 && profile->data != nullptr) return false;
  if (FreeImage_GetThumbnail(bitmap) != nullptr || has_metadata(bitmap)) return false;
  return FreeImage_GetWidth(bitmap) > 0 && FreeImage_GetHeight(bitmap) > 0;
}

tiff_save save_tiff_fast(FIBITMAP* bitmap, FreeImageIO* io, fi_handle handle, int threads) {
  if (!tiff_writer_covers(bitmap)) return tiff_save::failed;
  handle_file file = open_handle(io, handle);
  if (file.failed) return tiff_save::failed;
  // libtiff fails to open a handle that works only when it finds no memory.
  TIFF* out = open_tiff_over(file);
  if (out == nullptr) return tiff_save::out_of_memory;
  const image_fields image{FreeImage_GetWidth(bitmap), FreeImage_GetHeight(bitmap),
                           FreeImage_GetBPP(bitmap) / 8,
                           dots_per_inch(FreeImage_GetDotsPerMeterX(bitmap)),
                           dots_per_inch(FreeImage_GetDotsPerMeterY(bitmap))};
  set_fields(out, image);
  const strip_layout layout{bitmap, image, rows_per_strip(out), TIFFNumberOfStrips(out)};
  tiff_save written = tiff_save::failed;
  try {
    if (layout.strip_rows > 0) written = write_strips(out, layout, std::max(1, threads));
  } catch (const std::bad_alloc&) {
    written = tiff_save::out_of_memory;  // the pipeline's slots and coders
  }
  TIFFClose(out);
  const bool handed_on = hand_on(file);
  // The handle stands where libtiff's file would.
  const bool placed = io->seek_proc(handle, file.position, SEEK_SET) == 0;
  if (written == tiff_save::out_of_memory || file.out_of_memory) return tiff_save::out_of_memory;
  return written == tiff_save::written && handed_on && placed ? tiff_save::written
                                                              : tiff_save::failed;
}

tiff_save save_tiff_fast(FIBITMAP* bitmap, FreeImageIO* io, fi_handle handle) {
  return save_tiff_fast(bitmap, io, handle, thread_count());
}
