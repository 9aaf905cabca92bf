// Waiting for the worker: to its end, or to a time limit, passing on
// whatever it prints.
#pragma once

#include <sys/types.h>

// Where the worker's standard output and error go: pipes whose read ends
// the program holds (-1 for a descriptor the program does not hold, or
// standard error that shares standard output's pipe).
struct worker_console {
  int output;
  int error;
};

// Pipes for standard output and error, whatever they are: the worker never
// holds the program's own, so it cannot seek in a log file or write into it
// at an offset (a pipe has none: ESPIPE), and every byte it prints lands
// where the program writes next, after what is there. In the worker,
// use_console_pipes puts their write ends in place; in the program,
// close_console_writers closes them.
struct console_pipes {
  int output[2];
  int error[2];
  bool error_joins_output;  // standard error is standard output's file
  int failure;              // errno when a pipe could not be made, else 0
};
console_pipes open_console_pipes();
void use_console_pipes(const console_pipes& pipes);
worker_console close_console_writers(const console_pipes& pipes);

struct worker_ending {
  int status;      // as waitpid gives it; -1 when the worker could not be waited for
  bool timed_out;  // the time limit passed and the worker was killed
  // Some of what the worker printed on standard output could not be
  // written there (its reader had gone, its disk was full): the run then
  // fails, as it would have had the worker written there itself.
  bool output_lost;
};

// Waits for `worker` to end, at most `time_limit_seconds` when that is
// above 0 (then kills it), copying what it prints through `console` to the
// program's standard output and error, with control characters escaped
// where they are terminals.
// Closes the console's pipes.
worker_ending wait_for_worker(pid_t worker, double time_limit_seconds, worker_console console);
