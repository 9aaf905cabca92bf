// The result's file, which the program creates and names: made unnamed in
// the output's directory, it gets its name only when the worker has written
// it whole, and otherwise disappears with the program.
#pragma once

#include <cstdint>
#include <string>

struct result_file {
  int directory;       // the directory the file is made in
  int descriptor;      // open for reading and writing; -1 when it could not be made
  int error;           // errno of that failure
  std::string name;    // the name it takes there
  std::string backup_name;  // a named file's name, where no unnamed one could be made
  // A target that is not a regular file (a named pipe, a device), which
  // receives a copy of the finished file instead of a new name.
  std::string copy_target;
};

// The output is the file a chain of symbolic links at `output_path` ends
// at (a missing one is created, as cp does). The result is made in that
// file's directory, unnamed; where the file system refuses an unnamed file
// (O_TMPFILE), or it could not be linked later, it is made under a name of
// its own beside the output instead (mkstemp), which discard_result
// removes. For an output that is not a regular file, the result is made in
// memory, to be copied later.
result_file create_result_file(const char* output_path);

// Whether `path` names the file that the program's standard output writes
// to, where the result would be lost among the messages.
bool is_standard_output(const char* path);

// Makes the written file durable and gives it the output's name in one
// step: the replaced file's mode, owner and group (where the process may
// set them), fsync, a link under a temporary name, a rename onto the
// output, and an fsync of the directory. An output that is not a regular
// file is opened without blocking and gets the file's bytes in order; the
// copy stops with EINTR once `stop_requested` (may be nullptr) is true after
// a signal interrupted it or between blocks.
// Returns 0 or the errno that stopped it; a regular output then stays as it
// was. Leaves the file closed.
int commit_result(result_file& file, bool (*stop_requested)() = nullptr);

// Whether the written file's size and its allocated blocks are both at most
// `largest_bytes`, rounded up to the file system's block size. Returns 0 and
// sets `fits`, or the errno of fstat.
int check_result_size(const result_file& file, uint64_t largest_bytes, bool& fits);

// Closes the file, removing its name if it has one of its own.
void discard_result(result_file& file);
