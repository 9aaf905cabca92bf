// The worker's task: admit and load the input, correct it, and write the
// result to the output descriptor, printing why wherever it stops.
#pragma once

#include "cli/command_line.h"
#include "cli/process/contained_run.h"
#include "cli/output/save_result.h"
#include "cli/run_plan.h"
#include "correction/correction.h"

// Returns the worker's exit status: exit_written only when the output
// descriptor holds the whole result and every message reached the console.
int correct_input(const worker_files& files, const command_line& command,
                  const correction_arithmetic& arithmetic);

// Writes `bitmap` to the output descriptor in `format`, the one its name
// gives (looked up once, by correct_input), with the arithmetic's TIFF
// writer; prints why not and returns false where it could not. A run whose
// messages could not all be printed writes no result.
bool save_output(FIBITMAP* bitmap, FREE_IMAGE_FORMAT format, const worker_files& files,
                 const correction_arithmetic& arithmetic);

// Prints why a save failed, if it did; returns whether it was saved.
bool report_save(const save_outcome& outcome, const worker_files& files);

// Prints why the correction of `input` gave no result.
void print_correction_failure(const correction& made, FIBITMAP* input,
                              const command_line& command);

// What a correction of an image is asked for: the command line's numbers
// and options, and the plan's choice of where the enlarged background goes.
correction_parameters correction_parameters_of(const command_line& command, const run_plan& plan);

// The worker's exit status for a run that wrote its result or did not:
// exit_written only when it did and every message reached the console.
int worker_status(bool written);
