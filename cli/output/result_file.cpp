#include "cli/output/result_file.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <vector>

namespace {

std::string directory_of(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string base_name_of(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// fsync needs a readable descriptor; one that only names the directory
// still serves every *at call.
int open_directory(const std::string& path) {
  const int directory = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (directory >= 0) return directory;
  return open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
}

// "." + name + suffix, with the name cut short where the whole would pass
// the file system's limit on one name (an output name of 250 bytes is
// legal; its temporary name must be too).
std::string hidden_name(const std::string& name, const std::string& suffix) {
  const size_t room = NAME_MAX > suffix.size() + 1 ? NAME_MAX - suffix.size() - 1 : 0;
  std::string hidden(1, '.');
  hidden.append(name, 0, room);
  hidden.append(suffix);
  return hidden;
}

std::string process_suffix() {
  std::string suffix(1, '.');
  suffix.append(std::to_string(static_cast<long>(getpid()))).push_back('.');
  return suffix;
}

std::string temporary_name(const std::string& name, unsigned attempt) {
  return hidden_name(name, process_suffix() + std::to_string(attempt));
}

std::string descriptor_path(int descriptor) {
  return "/proc/self/fd/" + std::to_string(descriptor);
}

bool unnamed_file_can_be_linked(int descriptor) {
  struct stat info {};
  return stat(descriptor_path(descriptor).c_str(), &info) == 0;
}

mode_t ordinary_file_mode() {
  const mode_t mask = umask(0);
  umask(mask);
  return static_cast<mode_t>(0666 & ~mask);
}

void make_backup_file(result_file& file, const std::string& output_path) {
  const std::string directory = directory_of(output_path);
  std::string pattern = hidden_name(file.name, process_suffix() + "XXXXXX");
  std::string path = (directory == "." ? "" : directory + "/") + pattern;
  file.descriptor = mkostemp(path.data(), O_CLOEXEC);
  if (file.descriptor < 0) {
    file.error = errno;
    return;
  }
  file.backup_name = path.substr(path.size() - pattern.size());
  if (fchmod(file.descriptor, ordinary_file_mode()) != 0) {
    file.error = errno;
    discard_result(file);
  }
}

// The unnamed file's link, through /proc (which any user may use), or
// through AT_EMPTY_PATH where /proc is missing (which needs privilege).
int link_unnamed(const result_file& file, const std::string& link_name) {
  if (linkat(AT_FDCWD, descriptor_path(file.descriptor).c_str(), file.directory,
             link_name.c_str(), AT_SYMLINK_FOLLOW) == 0)
    return 0;
  if (errno == EEXIST) return EEXIST;
  if (linkat(file.descriptor, "", file.directory, link_name.c_str(), AT_EMPTY_PATH) == 0) return 0;
  return errno;
}

int name_unnamed(const result_file& file) {
  for (unsigned attempt = 1; attempt < 1000; ++attempt) {
    const std::string link_name = temporary_name(file.name, attempt);
    const int error = link_unnamed(file, link_name);
    if (error == EEXIST) continue;
    if (error != 0) return error;
    if (renameat(file.directory, link_name.c_str(), file.directory, file.name.c_str()) == 0)
      return 0;
    const int rename_error = errno;
    unlinkat(file.directory, link_name.c_str(), 0);
    return rename_error;
  }
  return EEXIST;
}

// The kernel's own bound on the links followed in one path.
constexpr int most_links_followed = 40;

// Where a chain of symbolic links starting at `path` ends: `path` itself
// when it is none, a missing file when the last link dangles. Returns 0 or
// the errno that stopped it.
int follow_links(const std::string& path, std::string& target) {
  target = path;
  for (int hop = 0; hop <= most_links_followed; ++hop) {
    struct stat info {};
    if (lstat(target.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return 0;
    std::vector<char> text(PATH_MAX);
    const ssize_t length = readlink(target.c_str(), text.data(), text.size());
    if (length < 0) return errno;
    if (static_cast<size_t>(length) >= text.size()) return ENAMETOOLONG;
    const std::string link(text.data(), static_cast<size_t>(length));
    const std::string directory = directory_of(target);
    target = link[0] == '/' || directory == "." ? link : directory + "/" + link;
  }
  return ELOOP;
}

// What a plain save over the file keeps: its permissions, and its owner
// and group where the process may set them (a user may give the file a
// group of their own only); failing that, the file keeps the ones it was
// made with.
void keep_attributes_of_replaced(const result_file& file) {
  struct stat replaced {};
  if (fstatat(file.directory, file.name.c_str(), &replaced, AT_SYMLINK_NOFOLLOW) != 0 ||
      !S_ISREG(replaced.st_mode))
    return;
  if (fchown(file.descriptor, replaced.st_uid, replaced.st_gid) != 0)
    (void)fchown(file.descriptor, static_cast<uid_t>(-1), replaced.st_gid);
  // After the owner: a change of owner may clear mode bits.
  (void)fchmod(file.descriptor, replaced.st_mode & 0777);
}

// Opened without blocking, so that a named pipe without a reader fails at
// once (ENXIO) instead of hanging the program; written blocking, in order.
// A reader may take its time, so the copy stops with EINTR as soon as
// `stop_requested` says so after a signal. A target that has become a
// regular file since the run began is truncated first, as cp does.
int copy_into_target(const result_file& file, bool (*stop_requested)()) {
  const int target = open(file.copy_target.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (target < 0) return errno;
  int error = 0;
  struct stat info {};
  if (fstat(target, &info) != 0 || (S_ISREG(info.st_mode) && ftruncate(target, 0) != 0))
    error = errno;
  const int flags = error == 0 ? fcntl(target, F_GETFL) : -1;
  if (error == 0 && (flags < 0 || fcntl(target, F_SETFL, flags & ~O_NONBLOCK) != 0)) error = errno;
  std::vector<char> buffer(size_t{1} << 20);
  off_t offset = 0;
  const auto stopped = [&] { return stop_requested != nullptr && stop_requested(); };
  while (error == 0 && !stopped()) {
    const ssize_t got = pread(file.descriptor, buffer.data(), buffer.size(), offset);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) error = errno;
    if (got <= 0) break;
    offset += got;
    // A signal may also cut a write short without an error.
    for (ssize_t sent = 0; sent < got && error == 0 && !stopped();) {
      const ssize_t written = write(target, buffer.data() + sent, static_cast<size_t>(got - sent));
      if (written < 0 && errno == EINTR) continue;
      if (written <= 0) error = written < 0 ? errno : EIO;
      else sent += written;
    }
  }
  if (error == 0 && stopped()) error = EINTR;
  if (close(target) != 0 && error == 0 && errno != EINTR) error = errno;
  return error;
}

bool is_copied_into(const struct stat& info) {
  return !S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode);
}

}  // namespace

result_file create_result_file(const char* output_path) {
  result_file file{-1, -1, 0, base_name_of(output_path), "", ""};
  // An output that is not a regular file (a named pipe, a device, also one
  // reached through /dev/stderr or /proc/self/fd, whose links only the
  // kernel can follow) is opened by its own name later and copied into;
  // the result is made meanwhile in memory, which needs no directory the
  // user may write.
  struct stat info {};
  if (stat(output_path, &info) == 0 && is_copied_into(info)) {
    file.copy_target = output_path;
    file.descriptor = memfd_create("shadefix-result", MFD_CLOEXEC);
    if (file.descriptor < 0) file.error = errno;
    return file;
  }
  // A regular or a new output is replaced in its own directory, at the end
  // of its chain of links.
  std::string target;
  if (const int error = follow_links(output_path, target)) {
    file.error = error;
    return file;
  }
  file.name = base_name_of(target);
  file.directory = open_directory(directory_of(target));
  if (file.directory < 0) {
    file.error = errno;
    return file;
  }
  file.descriptor = openat(file.directory, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
  if (file.descriptor >= 0 && unnamed_file_can_be_linked(file.descriptor)) return file;
  if (file.descriptor >= 0) close(file.descriptor);
  make_backup_file(file, target);
  return file;
}

bool is_standard_output(const char* path) {
  struct stat output {}, named {};
  return fstat(STDOUT_FILENO, &output) == 0 && stat(path, &named) == 0 &&
         output.st_dev == named.st_dev && output.st_ino == named.st_ino;
}

int commit_result(result_file& file, bool (*stop_requested)()) {
  if (!file.copy_target.empty()) {
    const int error = copy_into_target(file, stop_requested);
    discard_result(file);
    return error;
  }
  keep_attributes_of_replaced(file);
  int error = fsync(file.descriptor) == 0 ? 0 : errno;
  if (error == 0) {
    if (file.backup_name.empty()) {
      error = name_unnamed(file);
    } else if (renameat(file.directory, file.backup_name.c_str(), file.directory,
                        file.name.c_str()) == 0) {
      file.backup_name.clear();
    } else {
      error = errno;
    }
  }
  // The name stands once the rename is done, whatever the directory's sync
  // says (a directory opened by name only cannot be synced at all).
  if (error == 0) fsync(file.directory);
  discard_result(file);
  return error;
}

int check_result_size(const result_file& file, uint64_t largest_bytes, bool& fits) {
  struct stat info {};
  if (fstat(file.descriptor, &info) != 0) return errno;
  const uint64_t block = info.st_blksize > 0 ? static_cast<uint64_t>(info.st_blksize) : 4096;
  const uint64_t rounded =
      largest_bytes > UINT64_MAX - block ? UINT64_MAX : (largest_bytes + block - 1) / block * block;
  const uint64_t allocated = static_cast<uint64_t>(info.st_blocks) * 512;
  fits = static_cast<uint64_t>(info.st_size) <= rounded && allocated <= rounded;
  return 0;
}

void discard_result(result_file& file) {
  if (!file.backup_name.empty()) unlinkat(file.directory, file.backup_name.c_str(), 0);
  file.backup_name.clear();
  if (file.descriptor >= 0) close(file.descriptor);
  file.descriptor = -1;
  if (file.directory >= 0) close(file.directory);
  file.directory = -1;
}
