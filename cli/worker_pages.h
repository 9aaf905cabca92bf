// The worker's task under --all-pages for a TIFF: every page admitted,
// loaded, corrected and written in turn, one page held at a time.
#pragma once

#include "cli/admission/admission.h"
#include "cli/command_line.h"
#include "cli/process/contained_run.h"
#include "correction/correction.h"

// Each page's header is judged as admit_image judged the first page's
// (`admitted`), each page is corrected by itself and appended to the output
// as a page of its own; the first page that cannot be corrected ends the
// run with its number named, and the worker then does not say the output
// was written. Returns the worker's exit status, as correct_input does.
int correct_pages(const worker_files& files, const command_line& command,
                  const correction_arithmetic& arithmetic, const admission& admitted);
