// The worker's sandbox: once entered, the process can compute, allocate,
// run threads and read and write the descriptors it holds, and nothing else.
#pragma once

#include <initializer_list>

// Closes every descriptor but those given (negative ones are ignored), so
// that the sandbox leaves nothing to write to that the process inherited
// by chance. Sanitizer builds keep theirs: their runtimes may hold some.
void close_descriptors_except(std::initializer_list<int> kept);

struct forbidden_call_report;

// Sets no_new_privs and a seccomp filter. Calls that open or test a path
// fail with EACCES; any other call outside its list (removing or renaming
// files, executing, sockets, new processes) ends the whole process by
// SIGSYS, after recording the call in `report` (which may be nullptr).
// Returns 0, or the errno of the step that could not be taken (the caller
// must then not go on).
int enter_sandbox(forbidden_call_report* report);
