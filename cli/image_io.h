// The input's admission and loading: the chief header that the rest of the
// program, the fuzzers and the benchmarks include for them. Each part is
// declared by the header of the source that defines it:
// - input/input_source.h: the input, opened once and read once (open_input,
//   memory_input, read_source, release_kept_blocks, ...);
// - admission/admission.h: the ordered policy that judges an input before
//   anything decodes it (admit_image, print_refusal);
// - admission/loading.h: the decoding of an admitted input (load_admitted,
//   load_image);
// - admission/library_messages.h: what libraries under FreeImage print on
//   their own (silence_tiff_diagnostics).
// What the program knows of each format is one row of
// admission/format_table.h; the checks of layouts before decoding are in
// admission/checks/ (their one header is checks/layout_checks.h).
#pragma once

#include "cli/admission/admission.h"
#include "cli/admission/library_messages.h"
#include "cli/admission/loading.h"
#include "cli/input/input_source.h"
