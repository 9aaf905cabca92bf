// Runs the built program in a directory and captures what it printed.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

struct program_run {
  int status;  // exit status, or -1 when the program did not exit normally
  std::string out;
  std::string err;
  long peak_kilobytes;  // the largest resident set of the program and its children
};

// `address_space_limit`, when non-zero, caps the program's virtual memory
// (RLIMIT_AS) so that its allocations can be made to fail.
program_run run_program(const std::string& directory, const std::vector<std::string>& arguments,
                        const std::vector<std::string>& environment = {},
                        unsigned long address_space_limit = 0);

// The same for any command; its first element is the path of the executable.
program_run run_command(const std::string& directory, std::vector<std::string> command,
                        const std::vector<std::string>& environment = {},
                        unsigned long address_space_limit = 0);

// A fresh empty directory under the system's temporary directory, removed
// with everything in it when the object goes away.
struct temporary_directory {
  temporary_directory();
  ~temporary_directory();
  temporary_directory(const temporary_directory&) = delete;
  temporary_directory& operator=(const temporary_directory&) = delete;
  std::string path;
  std::string file(const std::string& name) const { return path + "/" + name; }
};

bool file_exists(const std::string& path);
std::string read_file(const std::string& path);
void write_file(const std::string& path, const std::string& content);
// Names of the entries of a directory, sorted.
std::vector<std::string> directory_entries(const std::string& path);

// The first child of `parent` (a program's worker), or 0 while it has none.
pid_t first_child_of(pid_t parent);

// Everything read from `descriptor` until its end.
std::string read_all(int descriptor);
