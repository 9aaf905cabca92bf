// A program for the tests alone: runs a command on which opening an unnamed
// file (O_TMPFILE) fails with EOPNOTSUPP, as on a file system that has none.
// Usage: shadefix_without_unnamed_files PROGRAM [ARGUMENT...]
#include <fcntl.h>
#include <seccomp.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

int main(int argc, char** argv) {
  if (argc < 2) {
    std::printf("Usage : shadefix_without_unnamed_files PROGRAM [ARGUMENT...]\n");
    return 2;
  }
  scmp_filter_ctx filter = seccomp_init(SCMP_ACT_ALLOW);
  const bool made =
      filter != nullptr && prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
      seccomp_rule_add(filter, SCMP_ACT_ERRNO(EOPNOTSUPP), SCMP_SYS(openat), 1,
                       SCMP_A2(SCMP_CMP_MASKED_EQ, O_TMPFILE, O_TMPFILE)) == 0 &&
      seccomp_rule_add(filter, SCMP_ACT_ERRNO(EOPNOTSUPP), SCMP_SYS(open), 1,
                       SCMP_A1(SCMP_CMP_MASKED_EQ, O_TMPFILE, O_TMPFILE)) == 0 &&
      seccomp_load(filter) == 0;
  if (!made) {
    std::printf("shadefix_without_unnamed_files: the filter could not be set up.\n");
    return 127;
  }
  seccomp_release(filter);
  execv(argv[1], argv + 1);
  std::printf("shadefix_without_unnamed_files: %s could not be run.\n", argv[1]);
  return 127;
}
