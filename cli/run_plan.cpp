#include "cli/run_plan.h"

#include <dlfcn.h>

#include "cli/format_registry/format_table.h"
#include "correction/correction.h"
#include "threads/thread_split.h"

namespace {

// Whether the header claims an image the run corrects: 8-bit, or 16-bit
// grey with --16-bit.
bool claims_a_corrected_depth(const admission& admitted, const command_line& command) {
  return admitted.bits_per_pixel == 8 ||
         (command.sixteen_bit && admitted.bits_per_pixel == 16 && admitted.image_type == FIT_UINT16);
}

// Direct mode blurs into a bitmap allocated beforehand where the arithmetic
// can and the header claims an image of a depth the run corrects (the
// claim was judged against the run's memory as the loaded bitmap is; one
// that turns out not to match is released by the correction), and where
// the run has more than one thread (a run on one keeps to one). Formats
// loaded under an address-space cap are left out: the allocation would
// count against the loader's room.
background_place place_background(const admission& admitted, const command_line& command,
                                  const correction_arithmetic& arithmetic, int threads) {
  if (threads < 2 || command.rescale_mode != 0 || arithmetic.blur_into == nullptr ||
      !admitted.size_claimed || !claims_a_corrected_depth(admitted, command) ||
      admitted.width == 0 || admitted.height == 0 ||
      !FreeImage_FIFSupportsNoPixels(admitted.format))
    return background_place::by_the_blur;
  // Where a reader of ours comes first, the background waits for the end of
  // the load, whoever decodes the file: where memory runs short that
  // reader keeps the room for its bitmap (one of ours that cannot allocate
  // leaves the file to FreeImage, whose own failure prints a library
  // message, while a background that cannot be had is the memory message),
  // a reader on every thread leaves none for an allocation beside it, and
  // one that leaves the file to FreeImage may have started threads first.
  if (arithmetic.own_readers && format_row_of(admitted.format).own_reader != nullptr)
    return background_place::after_the_load;
  return background_place::beside_the_load;
}

}  // namespace

run_plan plan_run(const admission& admitted, const command_line& command,
                  const correction_arithmetic& arithmetic) {
  const format_row& row = format_row_of(admitted.format);
  run_plan plan{};
  plan.threads = admitted.size_claimed ? admitted.threads : thread_count();
  plan.background = place_background(admitted, command, arithmetic, plan.threads);
  plan.background_type = admitted.bits_per_pixel == 16 ? FIT_UINT16 : FIT_BITMAP;
  plan.load_threads =
      plan.threads - (plan.background == background_place::beside_the_load ? 1 : 0);
  const bool own_reader_splits = arithmetic.own_readers && row.own_reader_splits;
  const int openmp_threads_kept = row.decoder_runs_openmp ? plan.load_threads - 1 : 0;
  plan.enlarged_background_aside =
      plan.load_threads < 2 || (!own_reader_splits && !row.decoder_runs_openmp);
  plan.threads_after_load = plan.threads - openmp_threads_kept;
  return plan;
}

int threads_after_loading(const run_plan& plan, const admission& admitted, FIBITMAP* input) {
  if (admitted.size_claimed) return plan.threads_after_load;
  return fit_threads_to_memory(FreeImage_GetWidth(input), FreeImage_GetHeight(input),
                               FreeImage_GetBPP(input), plan.threads_after_load)
      .threads;
}

void set_openmp_team(int threads) {
  // Looked up rather than linked: the program needs no OpenMP runtime of
  // its own, and a FreeImage built without one brings none.
  using set_count = void (*)(int);
  if (auto* set_num_threads =
          reinterpret_cast<set_count>(dlsym(RTLD_DEFAULT, "omp_set_num_threads")))
    set_num_threads(threads);
  if (auto* set_max_active_levels =
          reinterpret_cast<set_count>(dlsym(RTLD_DEFAULT, "omp_set_max_active_levels")))
    set_max_active_levels(1);
}
