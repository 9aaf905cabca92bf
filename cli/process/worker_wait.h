// Waiting for the worker: to its end, or to a time limit, passing on to
// the terminal whatever it prints there.
#pragma once

#include <sys/types.h>

// Where the worker's standard output and error go when they are terminals:
// pipes whose read ends the program holds (-1 where the worker writes
// straight to the program's own descriptor).
struct worker_console {
  int output;
  int error;
};

// Pipes for standard output and error where each is a terminal. In the
// worker, use_console_pipes puts their write ends in place; in the program,
// close_console_writers closes them.
struct console_pipes {
  int output[2];
  int error[2];
};
console_pipes open_console_pipes();
void use_console_pipes(const console_pipes& pipes);
worker_console close_console_writers(const console_pipes& pipes);

struct worker_ending {
  int status;      // as waitpid gives it; -1 when the worker could not be waited for
  bool timed_out;  // the time limit passed and the worker was killed
};

// Waits for `worker` to end, at most `time_limit_seconds` when that is
// above 0 (then kills it), copying what it prints through `console` to the
// program's standard output and error with control characters escaped.
// Closes the console's pipes.
worker_ending wait_for_worker(pid_t worker, double time_limit_seconds, worker_console console);
