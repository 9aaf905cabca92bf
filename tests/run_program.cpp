/*
 * Runs an executable in a child process and hands back its exit status, its two output streams and
 * its peak memory, with small helpers for files, directories and descriptors around that.
 * run_program puts the program's path before the arguments and passes them to run_command. That
 * builds the argument and environment arrays, forks, sends the child's output to files in a
 * temporary_directory, and reads them only once wait4 has seen the child end.
 */
#include "tests/run_program.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace {

// Under AddressSanitizer an allocation above max_allocation_size_mb fails
// the way one beyond the address-space limit does in normal builds, but the
// sanitizer says so on standard error. That warning alone is dropped; every
// other report stays and fails the test.
std::string without_allocation_warnings(const std::string& err) {
#ifdef __SANITIZE_ADDRESS__
  std::string kept;
  std::istringstream lines(err);
  for (std::string line; std::getline(lines, line);) {
    // rfind with position 0 matches only at the start of the line, so a line that merely contains
    // "==" further on is kept.
    const bool warning = line.rfind("==", 0) == 0 &&
                         line.find("==WARNING: AddressSanitizer failed to allocate 0x") !=
                             std::string::npos;
    // getline reaches end of file only on a last line without a newline, so "a\nb" gets none added
    // after "b".
    if (!warning) kept += line + (lines.eof() ? "" : "\n");
  }
  return kept;
#else
  return err;
#endif
}

}  // namespace

program_run run_program(const std::string& directory, const std::vector<std::string>& arguments,
                        const std::vector<std::string>& environment,
                        unsigned long address_space_limit) {
  std::vector<std::string> command{SHADEFIX_PROGRAM};
  command.insert(command.end(), arguments.begin(), arguments.end());
  return run_command(directory, command, environment, address_space_limit);
}

program_run run_command(const std::string& directory, std::vector<std::string> argv_text,
                        const std::vector<std::string>& environment,
                        unsigned long address_space_limit) {
  // Output goes to files rather than pipes so a chatty program cannot block.
  temporary_directory capture;
  const std::string out_path = capture.file("out");
  const std::string err_path = capture.file("err");

  // These pointers refer into argv_text, which must not change or go away before execve.
  std::vector<char*> argv;
  for (auto& text : argv_text) argv.push_back(text.data());
  argv.push_back(nullptr);

  // The given variables replace any of the same name.
  const auto name_of = [](const std::string& entry) { return entry.substr(0, entry.find('=')); };
  std::vector<std::string> env_text;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text(*entry);
    const bool replaced = std::any_of(environment.begin(), environment.end(),
                                      [&](const std::string& given) {
                                        return name_of(given) == name_of(text);
                                      });
    // An entry "A=1" is dropped when "A=2" was given; comparing whole names keeps "AB=1".
    if (!replaced) env_text.push_back(text);
  }
  env_text.insert(env_text.end(), environment.begin(), environment.end());
  std::vector<char*> envp;
  for (auto& text : env_text) envp.push_back(text.data());
  envp.push_back(nullptr);

  // Both arrays are built before the fork, so the child only makes system calls before it becomes
  // the program.
  const pid_t child = fork();
  if (child < 0) throw std::runtime_error("fork failed");
  if (child == 0) {
    const int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int none = open("/dev/null", O_RDONLY);
    // A failed setup shows up as status 127, as does a failed execve. _exit leaves the test
    // process's copied stdio buffers and exit handlers alone.
    if (out < 0 || err < 0 || none < 0 || chdir(directory.c_str()) != 0) _exit(127);
#ifndef __SANITIZE_ADDRESS__
    if (address_space_limit != 0) {
      // The limit survives execve, and setting the hard limit too keeps an unprivileged program
      // from raising it.
      const rlimit limit{address_space_limit, address_space_limit};
      if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(127);
    }
#else
    // AddressSanitizer reserves terabytes of address space for its shadow
    // memory and cannot start under such a limit; the asan test preset makes
    // every allocation above 2 GiB fail instead (max_allocation_size_mb).
    (void)address_space_limit;
#endif
    dup2(none, 0);
    dup2(out, 1);
    dup2(err, 2);
    // No PATH search happens, and a relative argv[0] is resolved in the new directory.
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  int wait_status = 0;
  rusage usage{};
  wait4(child, &wait_status, 0, &usage);
  // A program ended by a signal gives -1. The files are read here because capture's destructor
  // deletes them on return.
  program_run run{WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : -1, read_file(out_path),
                  without_allocation_warnings(read_file(err_path)), usage.ru_maxrss};
  return run;
}

temporary_directory::temporary_directory() {
  std::string pattern = (std::filesystem::temp_directory_path() / "shadefix-test-XXXXXX").string();
  // mkdtemp overwrites the X's in place, so pattern holds the real name only afterwards.
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path = pattern;
}

temporary_directory::~temporary_directory() {
  // With an error code remove_all reports failure without throwing, which a destructor must not
  // do.
  std::error_code ignored;
  std::filesystem::remove_all(path, ignored);
}

bool file_exists(const std::string& path) {
  struct stat info;
  // lstat does not follow links, so a dangling symbolic link counts as existing.
  return lstat(path.c_str(), &info) == 0;
}

std::string read_file(const std::string& path) {
  // A file that cannot be opened reads as an empty string.
  std::ifstream stream(path, std::ios::binary);
  std::ostringstream text;
  text << stream.rdbuf();
  return text.str();
}

void write_file(const std::string& path, const std::string& content) {
  std::ofstream stream(path, std::ios::binary);
  stream << content;
}

std::vector<std::string> directory_entries(const std::string& path) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(path))
    names.push_back(entry.path().filename().string());
  // directory_iterator gives no fixed order.
  std::sort(names.begin(), names.end());
  return names;
}

pid_t first_child_of(pid_t parent) {
  std::ifstream children("/proc/" + std::to_string(parent) + "/task/" + std::to_string(parent) +
                         "/children");
  // Stays 0 when the list is empty or cannot be opened.
  pid_t child = 0;
  children >> child;
  return child;
}

std::string read_all(int descriptor) {
  std::string bytes;
  char buffer[4096];
  // Both end of file and an error stop the loop; what was read before an error is still returned.
  for (ssize_t got; (got = read(descriptor, buffer, sizeof buffer)) > 0;)
    bytes.append(buffer, static_cast<size_t>(got));
  return bytes;
}
