// The worker's resource limits and core dumps, settled before its filter
// goes on (the filter then lets it read limits and set only its address
// space).
#pragma once

#include <cstdint>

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

// Lowers the process's address-space limit to what it uses now plus
// `extra_bytes`, so that a FreeImage loader which allocates a bitmap of
// whatever size a header claims fails cleanly instead of exhausting the
// machine. Does nothing in sanitizer builds, whose shadow memory needs the
// address space, nor when the limit is already lower.
struct address_space_limit {
  bool lowered;
  uint64_t previous;  // the soft limit to restore
};
address_space_limit cap_address_space(uint64_t extra_bytes);
// Opens what cap_address_space reads the address space in use from, for a
// process that will not be able to open files by the time it needs it.
void prepare_address_space_cap();
void restore_address_space(const address_space_limit& saved);

// Restores the limit it is given when it ends.
class address_space_cap {
 public:
  explicit address_space_cap(address_space_limit saved) : saved_(saved) {}
  ~address_space_cap() { restore_address_space(saved_); }
  address_space_cap(const address_space_cap&) = delete;
  address_space_cap& operator=(const address_space_cap&) = delete;

 private:
  address_space_limit saved_;
};
