#include "cli/worker_pages.h"

#include <cstdio>
#include <cstring>

#include "cli/console/exit_status.h"
#include "cli/console/messages.h"
#include "cli/input/freeimage_io.h"
#include "cli/output/page_output.h"
#include "cli/run_plan.h"
#include "cli/worker.h"
#include "threads/thread_split.h"

namespace {

// The stack through FreeImage's multi-page reader, twice over: one reader
// for the headers alone, judged before a page's pixels are allocated, and
// one for the pixels. Both record what they read, so that each page's
// blocks are let go once it is decoded.
struct stack_reader {
  byte_spans read;
  freeimage_reader header_stream;
  freeimage_reader pixel_stream;
  FreeImageIO io;
  FIMULTIBITMAP* headers = nullptr;
  FIMULTIBITMAP* pixels = nullptr;
};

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
  while (offset != 0 && count < most) {
    if (seen.count(offset) != 0) break;
    seen.emplace(offset, offset + 1);
    ++count;
    uint8_t entries[2];
    if (read_source(source, offset, entries, 2) != 2) break;
    uint8_t next[4];
    const uint64_t link = offset + 2 + 12 * read_number(entries, 2, big_endian);
    if (read_source(source, link, next, 4) != 4) break;
    offset = read_number(next, 4, big_endian);
  }
  return count;
}

bool open_stack(stack_reader& stack) {
  {
    // The pixel reader raises each message again.
    const library_messages_muted muted;
    stack.headers = FreeImage_OpenMultiBitmapFromHandle(FIF_TIFF, &stack.io, &stack.header_stream,
                                                        FIF_LOAD_NOPIXELS);
  }
  stack.pixels = FreeImage_OpenMultiBitmapFromHandle(FIF_TIFF, &stack.io, &stack.pixel_stream, 0);
  return stack.headers != nullptr && stack.pixels != nullptr &&
         FreeImage_GetPageCount(stack.pixels) > 0;
}

void close_stack(stack_reader& stack) {
  if (stack.headers != nullptr) FreeImage_CloseMultiBitmap(stack.headers, 0);
  if (stack.pixels != nullptr) FreeImage_CloseMultiBitmap(stack.pixels, 0);
}

// What a decoder made of a read that failed, or of bytes let go, is not
// the page.
bool read_whole(const freeimage_reader& stream, const input_source& input) {
  return !stream.read_failed && !source_reached_released(input);
}

// The judgement of page `index` (from 0) as admission judged the first.
admission judge_page(stack_reader& stack, const admission& admitted, int index,
                     const input_source& input, bool& damaged) {
  admission page = admitted;
  damaged = false;
  if (index == 0) return page;
  FIBITMAP* header = nullptr;
  {
    const library_messages_muted muted;
    header = FreeImage_LockPage(stack.headers, index);
  }
  if (header == nullptr || !read_whole(stack.header_stream, input)) {
    if (header != nullptr) FreeImage_UnlockPage(stack.headers, header, FALSE);
    damaged = true;
    return page;
  }
  judge_claimed_header(page, FreeImage_GetWidth(header), FreeImage_GetHeight(header),
                       FreeImage_GetBPP(header), FreeImage_GetImageType(header));
  FreeImage_UnlockPage(stack.headers, header, FALSE);
  return page;
}

// The outcome of one page: written, or the worker's status after saying why not.
struct page_outcome {
  bool written;
  int status;
};

page_outcome correct_page(stack_reader& stack, page_output& output, const admission& page,
                          int index, const worker_files& files, const command_line& command,
                          const correction_arithmetic& arithmetic) {
  const auto number = static_cast<unsigned>(index + 1);
  const run_plan plan = plan_run(page, command, arithmetic);
  FIBITMAP* input = nullptr;
  {
    const thread_count_scope loading(plan.load_threads);
    set_openmp_team(plan.load_threads);
    input = FreeImage_LockPage(stack.pixels, index);
  }
  if (input == nullptr || !read_whole(stack.pixel_stream, files.input)) {
    if (input != nullptr) FreeImage_UnlockPage(stack.pixels, input, FALSE);
    print_page_damaged(files.input.path, number);
    return {false, worker_status(false)};
  }
  // Decoded: its blocks are not needed again, and the correction runs
  // without them.
  release_blocks_read(files.input, stack.read);
  const judged_claim claim{page.width, page.height, page.bits_per_pixel,
                           {page.needed_bytes, page.limit_bytes}};
  const thread_count_scope working(threads_after_loading(plan, page, input));
  correction_parameters parameters{command.radius, command.rescale_mode, command.rescale_ratio};
  parameters.enlarged_background_aside = plan.enlarged_background_aside;
  parameters.sixteen_bit = command.sixteen_bit;
  parameters.level = command.level;
  const correction made =
      correct_bitmap(input, parameters, arithmetic, {}, page.size_claimed ? &claim : nullptr);
  if (made.result == nullptr) {
    print_page_prefix(files.input.path, number);
    print_correction_failure(made, input, command);
    // Its own line, unlike the message alone, which scripts match as it is.
    if (made.failure == correction_failure::palettized) std::fputs("\n", stdout);
    FreeImage_UnlockPage(stack.pixels, input, FALSE);
    if (made.failure == correction_failure::level_too_large)
      return {false, console_intact() ? exit_usage : exit_failed};
    return {false, worker_status(false)};
  }
  FreeImage_UnlockPage(stack.pixels, input, FALSE);
  const bool saved = report_save(write_page(output, made.result, arithmetic), files);
  FreeImage_Unload(made.result);
  return {saved, saved ? exit_written : worker_status(false)};
}

}  // namespace

int correct_pages(const worker_files& files, const command_line& command,
                  const correction_arithmetic& arithmetic, const admission& admitted) {
  if (files.output < 0) {
    print_save_failed(files.output_path, std::strerror(files.output_error));
    return worker_status(false);
  }
  const input_source source = admitted_view(files.input, admitted);
  stack_reader stack{{}, open_freeimage_reader(source), open_freeimage_reader(source),
                     freeimage_reader_io()};
  if (!open_stack(stack)) {
    close_stack(stack);
    print_file_not_found(files.input.path);
    return worker_status(false);
  }
  const int pages = FreeImage_GetPageCount(stack.pixels);
  if (chained_directories(source, pages + 1) > pages) {
    print_page_damaged(files.input.path, static_cast<unsigned>(pages + 1));
    close_stack(stack);
    return worker_status(false);
  }
  // Opening read every directory; each page's decoding reads them again.
  keep_kept_blocks_until_closed(files.input);
  stack.header_stream.read_record = &stack.read;
  stack.pixel_stream.read_record = &stack.read;
  page_output output = begin_pages(files.output);
  for (int index = 0; index < pages; ++index) {
    bool damaged = false;
    const admission page = judge_page(stack, admitted, index, files.input, damaged);
    if (damaged) {
      print_page_damaged(files.input.path, static_cast<unsigned>(index + 1));
      close_stack(stack);
      return worker_status(false);
    }
    if (page.refused != refusal::none) {
      print_page_prefix(files.input.path, static_cast<unsigned>(index + 1));
      print_refusal(files.input, page);
      close_stack(stack);
      return worker_status(false);
    }
    const page_outcome outcome =
        correct_page(stack, output, page, index, files, command, arithmetic);
    if (!outcome.written) {
      close_stack(stack);
      return outcome.status;
    }
  }
  close_stack(stack);
  release_kept_blocks(files.input);
  return worker_status(report_save(finish_pages(output), files));
}
