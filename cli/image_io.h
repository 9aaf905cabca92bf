// The input's admission and loading: the chief header that the rest of the
// program, the fuzzers and the benchmarks include for them. Each part is
// declared by the header of the source that defines it:
// - input/input_source.h: the input, opened once and read once (open_input,
//   memory_input, read_source, release_kept_blocks, ...);
// - admission/admission.h: the ordered policy that judges an input before
//   anything decodes it (admit_image, print_refusal);
// - admission/loading.h: the decoding of an admitted input (load_admitted,
//   load_image);
// - admission/page_loading.h: the pages of a TIFF stack, one at a time;
// - admission/library_messages.h: what libraries under FreeImage print on
//   their own (silence_tiff_diagnostics);
// - format_registry/format_table.h: what the program knows of each format,
//   one row a format (format_row_of), each filled in by its folder under
//   formats/;
// - input/input_byte_source.h: the input as a byte_source, for readers of
//   our own.
// Inside cli/, the two readers FreeImage and our checks read the input
// through are input/freeimage_io.h and input/source_file.h; the checks of
// layouts before decoding are in each format's folder under formats/.
#pragma once

#include "cli/admission/admission.h"
#include "cli/admission/library_messages.h"
#include "cli/admission/loading.h"
#include "cli/admission/page_loading.h"
#include "cli/format_registry/format_table.h"
#include "cli/input/input_byte_source.h"
#include "cli/input/input_source.h"
