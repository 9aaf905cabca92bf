// The worker's task: admit and load the input, correct it, and write the
// result to the output descriptor, printing why wherever it stops.
#pragma once

#include "cli/command_line.h"
#include "cli/process/contained_run.h"
#include "correction/correction.h"

// Returns the worker's exit status: exit_written only when the output
// descriptor holds the whole result and every message reached the console.
int correct_input(const worker_files& files, const command_line& line,
                  const correction_arithmetic& arithmetic);

// Only loads the input and writes it out again, as correct_input would
// write its result with the same arithmetic's writer.
int copy_input(const worker_files& files, const correction_arithmetic& arithmetic);
