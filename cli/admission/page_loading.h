// The pages of an admitted TIFF, read one at a time through FreeImage's
// multi-page reader over the input: each page's header judged as the first
// page's was, then its pixels decoded, the blocks it read let go once it is.
#pragma once

#include <FreeImage.h>

#include "cli/admission/admission.h"
#include "cli/input/freeimage_io.h"
#include "cli/input/input_source.h"

// The stack twice over: one reader for the headers alone, judged before a
// page's pixels are allocated, and one for the pixels. Both record what
// they read, so that each page's blocks can be let go once it is decoded.
// Not to be moved once opened: FreeImage holds the readers' addresses.
struct stack_reader {
  input_source source;  // the admitted view of the input
  const input_source* input;  // the input itself, whose blocks are kept
  byte_spans read;
  freeimage_reader header_stream;
  freeimage_reader pixel_stream;
  FreeImageIO io;
  FIMULTIBITMAP* headers;
  FIMULTIBITMAP* pixels;
  int pages;
};

// Opens the pages of `input`, admitted as TIFF; what it read stays kept to
// the end (the directories, which every page's decoding reads again).
// Gives the number of pages FreeImage reads; where that is 0, or fewer
// than the file's chain of directories links, the page after the last one
// read is damaged, and `damaged_page` gives its number (from 1).
void open_stack(stack_reader& stack, const input_source& input, const admission& admitted,
                int& damaged_page);
void close_stack(stack_reader& stack);

// Page `index` (from 0) judged as admit_image judged the first (which
// `admitted` is, for the first); `damaged` where its header cannot be read.
admission judge_page(stack_reader& stack, const admission& admitted, int index, bool& damaged);

// Page `index` decoded, nullptr where it is damaged; the blocks its
// decoding read are let go. Give it back with unlock_page.
FIBITMAP* load_page(stack_reader& stack, int index);
void unlock_page(stack_reader& stack, FIBITMAP* page);
