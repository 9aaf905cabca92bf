// The run as two processes. The program opens the input, creates the
// result's file, starts the worker, passes signals on to it, waits, and
// names the result only when the worker has ended well. The worker, in its
// sandbox from before it reads a byte of the input, does all the rest.
#pragma once

#include <functional>

#include "cli/input/input_source.h"

// What the worker is handed: both files as open descriptors.
struct worker_files {
  input_source input;
  int output;        // the result's file, empty, open for reading and writing; -1 if none
  int output_error;  // errno of the result file's creation, when output is -1
  const char* output_path;  // the name the result will get, for messages and its format
};

// The worker's work, called in the sandbox; returns its exit status, 0 only
// when the output descriptor holds the whole result.
using worker_task = std::function<int(const worker_files& files)>;

// A limit on the run's wall-clock time; none when seconds is 0.
struct run_time_limit {
  double seconds;
  const char* text;  // as given, for the message
};

// Returns the exit status of the run; when a signal passed on to the worker
// stopped it, ends the program by that signal instead, with no file left.
// Only the worker's own endings are taken from it: exit_written with a
// result no larger than any the output's format could hold (the largest
// image admitted, at the format's worst), exit_failed, a forbidden call, or
// a signal. Any other exit status fails the run with a message of its own,
// and so does the time limit.
int run_contained(const char* input_path, const char* output_path, const worker_task& task,
                  run_time_limit time_limit = {0, nullptr});
