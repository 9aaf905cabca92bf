// A program for the tests alone: runs a command on which linking a file by
// its descriptor (linkat with AT_EMPTY_PATH) fails with ENOENT, as it does
// for a user without privilege on kernels before 6.10 (later ones let the
// file's opener do it).
// Usage: shadefix_without_descriptor_links PROGRAM [ARGUMENT...]
#include <fcntl.h>
#include <seccomp.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

int main(int argc, char** argv) {
  if (argc < 2) {
    std::printf("Usage : shadefix_without_descriptor_links PROGRAM [ARGUMENT...]\n");
    return 2;
  }
  scmp_filter_ctx filter = seccomp_init(SCMP_ACT_ALLOW);
  const bool made =
      filter != nullptr && prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
      seccomp_rule_add(filter, SCMP_ACT_ERRNO(ENOENT), SCMP_SYS(linkat), 1,
                       SCMP_A4(SCMP_CMP_MASKED_EQ, AT_EMPTY_PATH, AT_EMPTY_PATH)) == 0 &&
      seccomp_load(filter) == 0;
  if (!made) {
    std::printf("shadefix_without_descriptor_links: the filter could not be set up.\n");
    return 127;
  }
  seccomp_release(filter);
  execv(argv[1], argv + 1);
  std::printf("shadefix_without_descriptor_links: %s could not be run.\n", argv[1]);
  return 127;
}
