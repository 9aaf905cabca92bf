/*
 * Takes one input image through admission, planning, loading, correction and saving, and turns the
 * outcome into an exit status. correct_input drives this order and hands a TIFF under all_pages to
 * correct_pages instead, which shares the failure printing, parameter building, save reporting and
 * status helpers defined here. A stage that stops the run ends in a failing status. The loaded
 * bitmap, the corrected one and the background prepared ahead of the blur each have to be released
 * on whichever path the run leaves by.
 */
#include "cli/worker.h"

#include <cerrno>
#include <cstring>
#include <future>
#include <utility>

#include "blur/gaussian_blur.h"
#include "cli/console/exit_status.h"
#include "cli/console/messages.h"
#include "cli/image_io.h"
#include "cli/output/save_result.h"
#include "cli/run_plan.h"
#include "cli/worker_pages.h"
#include "correction/correction.h"
#include "threads/thread_split.h"

// `input` must still be loaded, since its size and depth go into the messages. The switch has no
// default, so a new failure value without a case here would end the run with no reason printed.
void print_correction_failure(const correction& made, FIBITMAP* input,
                              const command_line& command) {
  const unsigned width = FreeImage_GetWidth(input);
  const unsigned height = FreeImage_GetHeight(input);
  switch (made.failure) {
    case correction_failure::none:
      break;
    case correction_failure::unsupported_color_mode:
      print_unsupported_color_mode();
      break;
    case correction_failure::palettized:
      print_palettized();
      break;
    case correction_failure::level_too_large:
      print_level_too_large(command.level);
      break;
    case correction_failure::invalid_radius:
      print_invalid_radius(command.radius_text);
      break;
    case correction_failure::radius_too_large:
      print_radius_too_large(command.radius_text, gaussian_kernel_length(command.radius));
      break;
    case correction_failure::invalid_rescale_ratio:
      print_invalid_rescale_ratio(command.rescale_ratio_text, command.rescale_ratio);
      break;
    case correction_failure::rescale_ratio_too_large:
      print_rescale_ratio_too_large(command.rescale_ratio_text, command.rescale_ratio, width,
                                    height);
      break;
    case correction_failure::image_too_large:
      // These figures come from the memory check inside the correction; a correction refused
      // before that check carries 0 for both.
      print_image_too_large(command.input_file, width, height, made.memory.needed_bytes,
                            made.memory.limit_bytes);
      break;
    case correction_failure::rescale_failed:
      print_rescale_failed(command.input_file, FreeImage_GetBPP(input));
      break;
    case correction_failure::out_of_memory:
      print_out_of_memory(command.input_file);
      break;
  }
}

namespace {

// After the load nothing runs beside the allocation: a thread of its own
// would only be one more.
std::future<FIBITMAP*> allocated_here(unsigned width, unsigned height, FREE_IMAGE_TYPE type) {
  // The value is set before the future is handed out, so a later get() returns at once. The shared
  // state outlives the promise, and a failed allocation travels through it as a null bitmap.
  std::promise<FIBITMAP*> allocated;
  const int w = static_cast<int>(width), h = static_cast<int>(height);
  allocated.set_value(type == FIT_UINT16 ? FreeImage_AllocateT(FIT_UINT16, w, h, 16)
                                         : FreeImage_Allocate(w, h, 8));
  return allocated.get_future();
}

}  // namespace

bool save_output(FIBITMAP* bitmap, FREE_IMAGE_FORMAT format, const worker_files& files,
                 const correction_arithmetic& arithmetic) {
  // Nothing is printed on this path, because it is the console that failed.
  if (!console_intact()) return false;
  if (format == FIF_UNKNOWN) {
    print_save_failed(files.output_path, "no image format is known for that name");
    return false;
  }
  // A negative descriptor means there is nothing to write to; output_error then holds the errno
  // value that says why.
  if (files.output < 0) {
    print_save_failed(files.output_path, std::strerror(files.output_error));
    return false;
  }
  return report_save(write_result(bitmap, format, files.output, arithmetic), files);
}

// Running out of memory has its own message. Otherwise an errno value gives its system text, as
// ENOSPC would, and an error of 0 means no system call explains the failure, so the encoder is
// named.
bool report_save(const save_outcome& outcome, const worker_files& files) {
  if (!outcome.saved && outcome.error == ENOMEM) {
    print_out_of_memory_writing(files.output_path);
    return false;
  }
  if (!outcome.saved) {
    print_save_failed(files.output_path, outcome.error != 0 ? std::strerror(outcome.error)
                                                            : "the image could not be encoded");
    return false;
  }
  return true;
}

correction_parameters correction_parameters_of(const command_line& command, const run_plan& plan) {
  // The braces fill the first three members by position, so their order in the struct matters
  // here. bounded_by_run_memory is not set and keeps the default of its type.
  correction_parameters parameters{command.radius, command.rescale_mode, command.rescale_ratio};
  parameters.enlarged_background_aside = plan.enlarged_background_aside;
  parameters.sixteen_bit = command.sixteen_bit;
  parameters.level = command.level;
  return parameters;
}

// A written result is not enough: if the console failed, the status is still exit_failed.
int worker_status(bool written) {
  return written && console_intact() ? exit_written : exit_failed;
}

int correct_input(const worker_files& files, const command_line& command,
                  const correction_arithmetic& arithmetic) {
  const FREE_IMAGE_FORMAT output_format = FreeImage_GetFIFFromFilename(files.output_path);
  admission admitted = admit_image(files.input, command.sixteen_bit);
  // Worked out before the refusal is handled, because the refusal message needs it to decide
  // whether to name page 1.
  const bool stack = command.all_pages && admitted.format == FIF_TIFF;
  if (admitted.refused != refusal::none) {
    // What the first page's header shows is that page's.
    if (stack && (admitted.refused == refusal::unsupported_color_mode ||
                  admitted.refused == refusal::too_large) && admitted.size_claimed)
      print_page_prefix(files.input.path, 1);
    print_refusal(files.input, admitted);
    return worker_status(false);
  }
  if (stack) return correct_pages(files, command, arithmetic, admitted);
  // A size known from the header lets an image too big for the output format be refused before it
  // is decoded. The same check runs again on the loaded bitmap.
  if (admitted.size_claimed &&
      !check_output_size(output_format, files.output_path, admitted.width, admitted.height))
    return worker_status(false);
  const run_plan plan = plan_run(admitted, command, arithmetic);
  std::future<FIBITMAP*> prepared;
  // This bitmap has the size the header claims, not the decoded one. If the two differ, the blur
  // declines it and makes its own.
  if (plan.background == background_place::beside_the_load)
    prepared = allocate_aside(admitted.width, admitted.height, true, plan.background_type);
  FIBITMAP* input = nullptr;
  {
    const thread_count_scope loading(plan.load_threads);
    set_openmp_team(plan.load_threads);
    // A null from our own reader is not final: FreeImage then tries the same input, and only its
    // null counts as a failed load.
    if (arithmetic.own_readers) input = load_with_own_reader(files.input, admitted);
    if (input == nullptr) input = load_with_freeimage(files.input, admitted);
  }
  release_kept_blocks(files.input);
  // A mended copy of the input is not needed past its decoding.
  admitted.mended.reset();
  admitted.patched.reset();
  // This runs even when the load gave nothing, so the null check below has to release the bitmap
  // as well.
  if (plan.background == background_place::after_the_load)
    prepared = allocated_here(admitted.width, admitted.height, plan.background_type);
  // For the returns that come before correct_bitmap takes the future over. get() waits for an
  // allocation still running on another thread; dropping the future instead would lose the bitmap.
  // The valid() test is needed because get() on an empty future is undefined.
  const auto release_prepared = [&] {
    FIBITMAP* unused = prepared.valid() ? prepared.get() : nullptr;
    if (unused != nullptr) FreeImage_Unload(unused);
  };
  if (input == nullptr) {
    release_prepared();
    print_file_not_found(files.input.path);
    return worker_status(false);
  }
  if (!check_output_size(output_format, files.output_path, FreeImage_GetWidth(input),
                         FreeImage_GetHeight(input))) {
    release_prepared();
    FreeImage_Unload(input);
    return worker_status(false);
  }
  // The header's claim was judged against the run's memory on admission.
  const judged_claim claim{admitted.width, admitted.height, admitted.bits_per_pixel,
                           {admitted.needed_bytes, admitted.limit_bytes}};
  // Counted afresh now that the real bitmap is known, and in force until the function returns, so
  // it covers the saving too.
  const thread_count_scope working(threads_after_loading(plan, admitted, input));
  const correction_parameters parameters = correction_parameters_of(command, plan);
  // The future is moved, so from here correct_bitmap uses or releases the prepared bitmap, while
  // `input` stays ours to unload. Without a claimed size the claim is null and the memory is
  // judged from the bitmap itself.
  const correction made = correct_bitmap(input, parameters, arithmetic, std::move(prepared),
                                         admitted.size_claimed ? &claim : nullptr);
  bool written = false;
  if (made.result == nullptr) {
    print_correction_failure(made, input, command);
    // A level the image cannot take is a mistake on the command line.
    if (made.failure == correction_failure::level_too_large) {
      // worker_status cannot give exit_usage, so this path returns by itself and must unload the
      // input first.
      FreeImage_Unload(input);
      return console_intact() ? exit_usage : exit_failed;
    }
  } else {
    written = save_output(made.result, output_format, files, arithmetic);
    // In direct mode the result may be the prepared bitmap itself, corrected in place, so this one
    // unload covers both.
    FreeImage_Unload(made.result);
  }
  FreeImage_Unload(input);
  return worker_status(written);
}
