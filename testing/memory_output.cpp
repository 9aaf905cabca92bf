/*
 * Backs FreeImage's IO callbacks with a growing byte vector and a position, so a writer can seek
 * back and patch earlier bytes as in a file. The handle is the memory_output itself, which must
 * outlive the save.
 */
#include "testing/memory_output.h"

#include <cstdio>
#include <cstring>

#include "formats/tiff/tiff_writer.h"

namespace {

memory_output& output_of(fi_handle handle) { return *static_cast<memory_output*>(handle); }

unsigned DLL_CALLCONV read_memory(void* buffer, unsigned size, unsigned count, fi_handle handle) {
  memory_output& out = output_of(handle);
  // Signed, because a seek may leave the position past the end: 10 bytes at position 12 give -2,
  // and nothing is read.
  const auto available = static_cast<long>(out.bytes.size()) - out.position;
  if (size == 0 || available <= 0) return 0;
  // Only whole items are read: with 10 bytes left, size 4 and count 3 give 2 items and advance by
  // 8.
  const unsigned whole = static_cast<unsigned>(static_cast<unsigned long>(available) / size);
  const unsigned items = whole < count ? whole : count;
  std::memcpy(buffer, out.bytes.data() + out.position, static_cast<size_t>(items) * size);
  out.position += static_cast<long>(items) * size;
  return items;
}

unsigned DLL_CALLCONV write_memory(void* buffer, unsigned size, unsigned count, fi_handle handle) {
  memory_output& out = output_of(handle);
  const size_t length = static_cast<size_t>(size) * count;
  const size_t end = static_cast<size_t>(out.position) + length;
  // Grows only, so overwriting the middle keeps the tail; a gap left by seeking past the end fills
  // with zeros.
  if (end > out.bytes.size()) out.bytes.resize(end);
  if (length != 0) std::memcpy(out.bytes.data() + out.position, buffer, length);
  out.position = static_cast<long>(end);
  return count;
}

int DLL_CALLCONV seek_memory(fi_handle handle, long offset, int origin) {
  memory_output& out = output_of(handle);
  long target = offset;
  if (origin == SEEK_CUR) target += out.position;
  if (origin == SEEK_END) target += static_cast<long>(out.bytes.size());
  // A refused seek leaves the position as it was.
  if (target < 0) return -1;
  out.position = target;
  return 0;
}

long DLL_CALLCONV tell_memory(fi_handle handle) { return output_of(handle).position; }

}  // namespace

FreeImageIO memory_output_io() { return FreeImageIO{read_memory, write_memory, seek_memory, tell_memory}; }

std::vector<uint8_t> freeimage_tiff_bytes(FIBITMAP* bitmap) {
  FreeImageIO io = memory_output_io();
  memory_output out;
  if (!FreeImage_SaveToHandle(FIF_TIFF, bitmap, &io, &out, TIFF_DEFAULT)) return {};
  return out.bytes;
}

std::vector<uint8_t> fast_tiff_bytes(FIBITMAP* bitmap, int threads, bool& saved) {
  FreeImageIO io = memory_output_io();
  memory_output out;
  saved = save_tiff_fast(bitmap, &io, &out, threads) == tiff_save::written;
  // Unlike freeimage_tiff_bytes, returns whatever was written even when `saved` is false.
  return out.bytes;
}
