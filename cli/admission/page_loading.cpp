#include "cli/admission/page_loading.h"

#include "cli/console/messages.h"

namespace {

uint64_t read_number(const uint8_t* bytes, int length, bool big_endian) {
  uint64_t value = 0;
  for (int i = 0; i < length; ++i)
    value |= uint64_t{bytes[big_endian ? i : length - 1 - i]} << (8 * (length - 1 - i));
  return value;
}

// The directories the file's chain links, counted from their offsets alone
// (a loop ends it), as far as `most`: FreeImage's count ends silently
// before a directory that cannot be read, which would drop that page and
// every one after it. 0 where the header is not a classic TIFF's.
int chained_directories(const input_source& source, int most) {
  uint8_t header[8];
  if (read_source(source, 0, header, sizeof header) != sizeof header) return 0;
  const bool big_endian = header[0] == 'M';
  if ((header[0] != 'I' && header[0] != 'M') || header[1] != header[0] ||
      read_number(header + 2, 2, big_endian) != 42)
    return 0;
  byte_spans seen;
  uint64_t offset = read_number(header + 4, 4, big_endian);
  int count = 0;
  while (offset != 0 && count < most && seen.count(offset) == 0) {
    seen.emplace(offset, offset + 1);
    ++count;
    uint8_t entries[2];
    uint8_t next[4];
    if (read_source(source, offset, entries, 2) != 2) break;
    const uint64_t link = offset + 2 + 12 * read_number(entries, 2, big_endian);
    if (read_source(source, link, next, 4) != 4) break;
    offset = read_number(next, 4, big_endian);
  }
  return count;
}

// What a decoder made of a read that failed, or of bytes let go, is not
// the page.
bool read_whole(const freeimage_reader& stream, const input_source& input) {
  return !stream.read_failed && !source_reached_released(input);
}

}  // namespace

void open_stack(stack_reader& stack, const input_source& input, const admission& admitted,
                int& damaged_page) {
  stack.source = admitted_view(input, admitted);
  stack.input = &input;
  stack.header_stream = open_freeimage_reader(stack.source);
  stack.pixel_stream = open_freeimage_reader(stack.source);
  stack.io = freeimage_reader_io();
  {
    // The pixel reader raises each message again.
    const library_messages_muted muted;
    stack.headers = FreeImage_OpenMultiBitmapFromHandle(FIF_TIFF, &stack.io, &stack.header_stream,
                                                        FIF_LOAD_NOPIXELS);
  }
  stack.pixels = FreeImage_OpenMultiBitmapFromHandle(FIF_TIFF, &stack.io, &stack.pixel_stream, 0);
  stack.pages = stack.headers != nullptr && stack.pixels != nullptr
                    ? FreeImage_GetPageCount(stack.pixels)
                    : 0;
  damaged_page = 0;
  if (stack.pages == 0 || chained_directories(stack.source, stack.pages + 1) > stack.pages)
    damaged_page = stack.pages + 1;
  keep_kept_blocks_until_closed(input);
  stack.header_stream.read_record = &stack.read;
  stack.pixel_stream.read_record = &stack.read;
}

void close_stack(stack_reader& stack) {
  if (stack.headers != nullptr) FreeImage_CloseMultiBitmap(stack.headers, 0);
  if (stack.pixels != nullptr) FreeImage_CloseMultiBitmap(stack.pixels, 0);
  stack.headers = stack.pixels = nullptr;
}

admission judge_page(stack_reader& stack, const admission& admitted, int index, bool& damaged) {
  admission page = admitted;
  damaged = false;
  if (index == 0) return page;
  FIBITMAP* header = nullptr;
  {
    const library_messages_muted muted;
    header = FreeImage_LockPage(stack.headers, index);
  }
  damaged = header == nullptr || !read_whole(stack.header_stream, *stack.input);
  if (!damaged)
    judge_claimed_header(page, FreeImage_GetWidth(header), FreeImage_GetHeight(header),
                         FreeImage_GetBPP(header), FreeImage_GetImageType(header));
  if (header != nullptr) FreeImage_UnlockPage(stack.headers, header, FALSE);
  return page;
}

FIBITMAP* load_page(stack_reader& stack, int index) {
  FIBITMAP* page = FreeImage_LockPage(stack.pixels, index);
  if (page != nullptr && !read_whole(stack.pixel_stream, *stack.input)) {
    FreeImage_UnlockPage(stack.pixels, page, FALSE);
    page = nullptr;
  }
  // Decoded: its blocks are not needed again, and the correction runs
  // without them.
  release_blocks_read(*stack.input, stack.read);
  return page;
}

void unlock_page(stack_reader& stack, FIBITMAP* page) {
  FreeImage_UnlockPage(stack.pixels, page, FALSE);
}
