/*
 * Corrects a TIFF page by page and appends each result to one output. correct_pages opens the
 * stack, correct_stack judges the pages in order, and correct_page loads, corrects and writes one
 * before the next is touched. The first failure stops the loop and skips finish_pages, and its
 * status is passed back up to correct_pages, which closes the stack on success and failure alike.
 */
#include "cli/worker_pages.h"

#include <cstdio>
#include <cstring>

#include "cli/admission/page_loading.h"
#include "cli/console/exit_status.h"
#include "cli/console/messages.h"
#include "cli/output/page_output.h"
#include "cli/run_plan.h"
#include "cli/worker.h"
#include "threads/thread_split.h"

namespace {

// Page `index` (from 0), judged as `page`, corrected and appended to
// `output`; prints why not and gives the worker's status where it is not.
bool correct_page(stack_reader& stack, page_output& output, const admission& page, int index,
                  const worker_files& files, const command_line& command,
                  const correction_arithmetic& arithmetic, int& status) {
  const auto number = static_cast<unsigned>(index + 1);
  // Set to failure first, so that the early returns need not set it. The caller reads it only when
  // this function returns false.
  status = worker_status(false);
  const run_plan plan = plan_run(page, command, arithmetic);
  FIBITMAP* input = nullptr;
  {
    const thread_count_scope loading(plan.load_threads);
    set_openmp_team(plan.load_threads);
    input = load_page(stack, index);
  }
  if (input == nullptr) {
    print_page_damaged(files.input.path, number);
    return false;
  }
  const judged_claim claim{page.width, page.height, page.bits_per_pixel,
                           {page.needed_bytes, page.limit_bytes}};
  const thread_count_scope working(threads_after_loading(plan, page, input));
  const correction_parameters parameters = correction_parameters_of(command, plan);
  // The empty future means no background was prepared, so a direct-mode blur allocates its own
  // bitmap for the page.
  const correction made =
      correct_bitmap(input, parameters, arithmetic, {}, page.size_claimed ? &claim : nullptr);
  if (made.result == nullptr) {
    print_page_prefix(files.input.path, number);
    print_correction_failure(made, input, command);
    // Its own line, unlike the message alone, which scripts match as it is.
    if (made.failure == correction_failure::palettized) std::fputs("\n", stdout);
    // Unlocked only after the messages, which read the size and depth from this bitmap.
    unlock_page(stack, input);
    if (made.failure == correction_failure::level_too_large)
      status = console_intact() ? exit_usage : exit_failed;
    return false;
  }
  // The result is a bitmap of its own, so the page can be given back before the encoding starts.
  unlock_page(stack, input);
  const bool saved = report_save(write_page(output, made.result, arithmetic), files);
  FreeImage_Unload(made.result);
  return saved;
}

int correct_stack(stack_reader& stack, const worker_files& files, const command_line& command,
                  const correction_arithmetic& arithmetic, const admission& admitted) {
  page_output output = begin_pages(files.output);
  // Pages are counted from 0 here and from 1 in messages: index 2 is reported as page 3.
  for (int index = 0; index < stack.pages; ++index) {
    const auto number = static_cast<unsigned>(index + 1);
    bool damaged = false;
    const admission page = judge_page(stack, admitted, index, damaged);
    if (damaged) {
      print_page_damaged(files.input.path, number);
      return worker_status(false);
    }
    if (page.refused != refusal::none) {
      print_page_prefix(files.input.path, number);
      print_refusal(files.input, page);
      return worker_status(false);
    }
    int status = 0;
    if (!correct_page(stack, output, page, index, files, command, arithmetic, status))
      return status;
  }
  // Reached only when no page failed; an error while finishing still makes the run fail.
  return worker_status(report_save(finish_pages(output), files));
}

}  // namespace

// The output is checked first, so that no page is decoded for a result that has nowhere to go.
int correct_pages(const worker_files& files, const command_line& command,
                  const correction_arithmetic& arithmetic, const admission& admitted) {
  if (files.output < 0) {
    print_save_failed(files.output_path, std::strerror(files.output_error));
    return worker_status(false);
  }
  stack_reader stack{};
  int damaged_page = 0;
  open_stack(stack, files.input, admitted, damaged_page);
  int status = worker_status(false);
  // 0 means no damaged page was found. Damage in page 1 is reported as for a file that cannot be
  // loaded, and a later page is named by its number.
  if (damaged_page == 1)
    print_file_not_found(files.input.path);
  else if (damaged_page != 0)
    print_page_damaged(files.input.path, static_cast<unsigned>(damaged_page));
  else
    status = correct_stack(stack, files, command, arithmetic, admitted);
  close_stack(stack);
  release_kept_blocks(files.input);
  return status;
}
