// The result's file, which the program creates and names: made unnamed in
// the output's directory, it gets its name only when the worker has written
// it whole, and otherwise disappears with the program.
#pragma once

#include <cstdint>
#include <string>

struct result_file {
  int directory;       // the output's directory
  int descriptor;      // open for reading and writing; -1 when it could not be made
  int error;           // errno of that failure
  std::string name;    // the output's name within its directory
  std::string backup_name;  // a named file's name, where no unnamed one could be made
};

// Where the file system refuses an unnamed file (O_TMPFILE), or it could not
// be linked later, the file is made under a name of its own beside the
// output instead (mkstemp), which discard_result removes.
result_file create_result_file(const char* output_path);

// Makes the written file durable and gives it the output's name in one
// step: fsync, a link under a temporary name, a rename onto the output, and
// an fsync of the directory. Returns 0 or the errno that stopped it; the
// output then stays as it was. Leaves the file closed.
int commit_result(result_file& file);

// Whether the written file's size and its allocated blocks are both at most
// `largest_bytes`, rounded up to the file system's block size. Returns 0 and
// sets `fits`, or the errno of fstat.
int check_result_size(const result_file& file, uint64_t largest_bytes, bool& fits);

// Closes the file, removing its name if it has one of its own.
void discard_result(result_file& file);
