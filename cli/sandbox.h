// The worker's sandbox: once entered, the process can compute, allocate,
// run threads and read and write the descriptors it holds, and nothing else.
#pragma once

// Sets no_new_privs and a seccomp filter that kills the whole process on any
// system call outside its list: no opening, creating, removing or renaming
// files, no executing, no sockets, no new processes. Returns 0, or the errno
// of the step that could not be taken (the caller must then not go on).
int enter_sandbox();
