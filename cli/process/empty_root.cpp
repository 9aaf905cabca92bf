#include "cli/process/empty_root.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace {

bool write_file(const char* path, const std::string& text) {
  const int file = open(path, O_WRONLY | O_CLOEXEC);
  if (file < 0) return false;
  const bool written = write(file, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  close(file);
  return written;
}

// The namespace's only user and group are the process's own, so that it
// keeps its ids.
int map_own_ids(uid_t user, gid_t group) {
  if (!write_file("/proc/self/setgroups", "deny") ||
      !write_file("/proc/self/uid_map", std::to_string(user) + " " + std::to_string(user) + " 1") ||
      !write_file("/proc/self/gid_map", std::to_string(group) + " " + std::to_string(group) + " 1"))
    return errno != 0 ? errno : EIO;
  return 0;
}

}  // namespace

int enter_empty_root() {
  const uid_t user = geteuid();
  const gid_t group = getegid();
  if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) return errno;
  if (const int error = map_own_ids(user, group)) return error;
  // Any directory serves as the mount point: the new file system covers it
  // in this namespace only, and /tmp is on every system.
  const char* mount_point = "/tmp";
  const unsigned long flags = MS_RDONLY | MS_NOSUID | MS_NODEV | MS_NOEXEC;
  if (mount("none", mount_point, "tmpfs", flags, "size=4k,nr_inodes=1,mode=0555") != 0)
    return errno;
  // chroot, not pivot_root: detaching the old root costs milliseconds a
  // run, and a worker that holds no directory and may not call chroot
  // itself has no way back out of it.
  if (chdir(mount_point) != 0 || chroot(".") != 0 || chdir("/") != 0) return errno;
  return 0;
}
