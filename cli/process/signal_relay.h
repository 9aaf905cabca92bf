// Passing signals on from the program to its worker.
#pragma once

#include <signal.h>
#include <sys/types.h>

// Blocks every signal that is passed on, so none is lost between the fork
// and the handlers; returns the mask to restore.
sigset_t block_relayed_signals();

// Handles every signal that ends a process by default and can come from
// outside (all but SIGKILL, SIGSTOP and the faults of the program's own
// code) by passing it on to `worker`, except those the program was started
// with ignored, which stay ignored. Then restores `mask`.
void relay_signals_to(pid_t worker, const sigset_t& mask);

// Stops passing signals on to a worker that has been waited for; its pid
// may now be another process's.
void forget_worker();

// The first signal passed on, or 0.
int relayed_signal();

// In the worker: every handled signal back to its default action, and `mask`.
void restore_signals_in_worker(const sigset_t& mask);

// Ends the program by `signal_number`, with its default action.
[[noreturn]] void end_by_signal(int signal_number);
