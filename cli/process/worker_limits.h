// The worker's resource limits and core dumps, settled before its filter
// goes on (the filter then lets it read limits and set only its address
// space).
#pragma once

// Lowers every hard limit to its soft one, so that a soft limit the user
// set (a file size, say) holds, and the address-space cap that a loader
// runs under can only be lifted back to where it started. Sets the core
// limit to 0 and, in the release build, makes the process non-dumpable: a
// crash of the worker, or a worker that makes itself crash, writes no core
// file over a file of the user's. Returns 0 or the errno of the step that
// failed.
int settle_worker_limits();

// Makes standard input /dev/null, unless descriptor 0 is one of the worker's
// own files (a program started with standard input closed gets its input
// file there): the worker has nothing to read from a terminal.
void detach_standard_input(int input, int output);
