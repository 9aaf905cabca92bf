// How a run shares the threads it may use, worked out once in the worker
// from --threads (else the default), the admitted input and the run's
// memory: how many threads each stage may use, what runs beside what, and
// where direct mode's background is allocated. Every stage takes its count
// from here (through thread_count_scope, and the OpenMP team of
// FreeImage's decoders), so that the worker never holds more threads at
// once than the run may use: the pool's threads stay once started, and so
// do an OpenMP team's.
#pragma once

#include <FreeImage.h>

#include "cli/admission/admission.h"
#include "cli/command_line.h"
#include "correction/correction.h"

// Where direct mode's background bitmap is allocated. FreeImage zero-fills
// a new bitmap on the thread that allocates it, a page fault per 4 KiB.
enum class background_place {
  by_the_blur,      // the blur allocates its own
  beside_the_load,  // on a thread of its own while FreeImage's reader decodes
  after_the_load,   // on the worker's thread, once the load is over
};

struct run_plan {
  // The most threads the run may use at once, the worker's own included:
  // --threads or the default, fewer where their buffers would not fit the
  // run's memory beside the claimed image.
  int threads;
  // The load's: our reader's split, or the OpenMP team of FreeImage's
  // decoder (set before the load). One fewer beside a background that is
  // allocated on a thread of its own.
  int load_threads;
  background_place background;
  // Its type, the claimed image's: FIT_UINT16 for a 16-bit grey claim.
  FREE_IMAGE_TYPE background_type;
  // Reduced mode: whether the enlarged background may be allocated on a
  // thread of its own (correction_parameters::enlarged_background_aside);
  // not after a load that left threads behind.
  bool enlarged_background_aside;
  // The correction's and the save's: an OpenMP team's threads stay,
  // asleep, after the load, and are not theirs to use.
  int threads_after_load;
};

run_plan plan_run(const admission& admitted, const command_line& command,
                  const correction_arithmetic& arithmetic);

// An input whose header claimed no size is judged against the run's memory
// once it is loaded: the plan's threads after the load, fitted to it.
int threads_after_loading(const run_plan& plan, const admission& admitted, FIBITMAP* input);

// Sets the team of an OpenMP runtime that FreeImage's decoders brought into
// the process (libgomp, for LibRaw) to `threads`, nested teams off. Its
// environment was read when it was loaded, before the program's main:
// OMP_NUM_THREADS set now would change nothing. Nothing to do where no such
// runtime is loaded.
void set_openmp_team(int threads);
