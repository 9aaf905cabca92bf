// The read-once input at its edges: reads once its blocks are released, a
// mended view over a file cut short, the seek rule at the start of the
// file, and a file this user may not read.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "cli/input/input_source.h"
#include "cli/input/seek_rule.h"
#include "cli/input/source_file.h"
#include "correction/correction.h"
#include "tests/run_program.h"

namespace {

std::string numbered_bytes(size_t size) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>('a' + i % 26);
  return bytes;
}

std::string read_text(const input_source& source, uint64_t offset, size_t count) {
  std::string got(count, '\0');
  got.resize(read_source(source, offset, got.data(), count));
  return got;
}

// Once released, the source gives nothing from anywhere, the file's start
// too, whether its blocks were read before or not: a read then would keep
// them again, beside the correction's memory.
TEST(InputSource, ReadsNothingFromAnyOffsetOnceReleased) {
  temporary_directory directory;
  const std::string name = directory.file("in");
  const std::string bytes = numbered_bytes(100);
  write_file(name, bytes);
  for (const bool read_before : {true, false}) {
    SCOPED_TRACE(read_before ? "read before the release" : "nothing read before the release");
    input_source source = open_input(name.c_str(), run_kept_cap(run_memory_limit()));
    ASSERT_NE(source.kept, nullptr);
    if (read_before) {
      ASSERT_EQ(read_text(source, 0, bytes.size()), bytes);
    }
    release_kept_blocks(source);
    for (const uint64_t offset : {0, 1, 99}) {
      SCOPED_TRACE("offset " + std::to_string(offset));
      char got[8];
      EXPECT_EQ(read_source(source, offset, got, sizeof got), 0u);
      EXPECT_EQ(copy_source(source, offset, got, sizeof got), 0u);
    }
    EXPECT_EQ(source_bytes_kept(source), 0u);
    close_input(source);
  }
}

// A mended view ends where its base now ends: bytes past a file cut short
// since it was opened are not made up, whether the base keeps its blocks or
// reads its descriptor each time.
TEST(InputSource, AMendedViewEndsWhereItsBaseWasCutShort) {
  temporary_directory directory;
  const std::string name = directory.file("in");
  const std::string bytes = numbered_bytes(100);
  for (const bool kept : {true, false}) {
    SCOPED_TRACE(kept ? "kept base" : "base read each time");
    write_file(name, bytes);
    input_source base = kept ? open_input(name.c_str(), run_kept_cap(run_memory_limit()))
                             : input_source{name.c_str(), open(name.c_str(), O_RDONLY | O_CLOEXEC),
                                            0, nullptr, 0};
    ASSERT_GE(base.descriptor, 0);
    const patched_source mended{base, bytes.size(), {{10, {'X', 'Y'}}, {100, {'t', 'a', 'i', 'l'}}}};
    const input_source view = patched_input(mended);
    ASSERT_EQ(truncate(name.c_str(), 40), 0);
    std::string expected = bytes.substr(0, 40);
    expected.replace(10, 2, "XY");
    const struct {
      uint64_t offset;
      size_t count;
      std::string bytes;
    } reads[] = {{0, 200, expected}, {5, 10, expected.substr(5, 10)}, {30, 30, expected.substr(30)},
                 {40, 20, ""}, {60, 44, ""}};
    for (const auto& r : reads) {
      SCOPED_TRACE("from " + std::to_string(r.offset));
      EXPECT_EQ(read_text(view, r.offset, r.count), r.bytes);
    }
    close_input(base);
  }
}

// The one seek rule, at the edges of the file and of the offsets' range.
TEST(SourceFile, SeeksToEveryPositionFromTheStartOnAndNoFurther) {
  constexpr int64_t most = std::numeric_limits<int64_t>::max();
  const struct {
    uint64_t size;
    int64_t offset;
    int whence;
    bool moves;
    uint64_t position;  // from 3, where each seek starts
  } cases[] = {
      {10, -10, SEEK_END, true, 0},
      {10, -11, SEEK_END, false, 3},
      {10, 5, SEEK_END, true, 15},
      {10, -3, SEEK_CUR, true, 0},
      {10, -4, SEEK_CUR, false, 3},
      {10, 0, SEEK_SET, true, 0},
      {10, -1, SEEK_SET, false, 3},
      {10, most, SEEK_SET, true, static_cast<uint64_t>(most)},
      {10, most - 3, SEEK_CUR, true, static_cast<uint64_t>(most)},
      {10, most - 2, SEEK_CUR, false, 3},
      {uint64_t{1} << 63, 0, SEEK_END, false, 3},
      {10, 0, SEEK_DATA, false, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("size " + std::to_string(c.size) + ", offset " + std::to_string(c.offset) +
                 ", whence " + std::to_string(c.whence));
    uint64_t position = 3;
    EXPECT_EQ(seek_source_position(position, c.size, c.offset, c.whence), c.moves);
    EXPECT_EQ(position, c.position);
  }
  // And so through a stream over ten bytes: back to the first one.
  const std::string bytes = "0123456789";
  const input_source source =
      memory_input(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  std::FILE* stream = open_source_file(source);
  ASSERT_NE(stream, nullptr);
  ASSERT_EQ(std::fseek(stream, 4, SEEK_SET), 0);
  EXPECT_EQ(std::fseek(stream, -10, SEEK_END), 0);
  EXPECT_EQ(std::ftell(stream), 0);
  EXPECT_EQ(std::fgetc(stream), '0');
  std::fclose(stream);
}

int open_descriptors() {
  int count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
    ++count;
  return count;
}

// What open_input makes of each path, as an ordinary user; "" when it is
// as wanted.
std::string opened_as_wanted(const std::string& directory) {
  std::string wrong;
  const struct {
    const char* name;
    int open_error;  // 0: opened
    mode_t type;     // of what the descriptor names
  } cases[] = {
      {"unreadable", EACCES, 0},
      {"unreadable-directory", 0, S_IFDIR},
      {"readable", 0, S_IFREG},
  };
  for (const auto& c : cases) {
    const std::string path = directory + "/" + c.name;
    const int descriptors = open_descriptors();
    input_source source = open_input(path.c_str(), run_kept_cap(run_memory_limit()));
    struct stat info {};
    const bool named = source.descriptor >= 0 && fstat(source.descriptor, &info) == 0;
    const bool as_wanted = c.open_error != 0
                               ? source.descriptor < 0 && source.open_error == c.open_error
                               : named && source.open_error == 0 &&
                                     (info.st_mode & S_IFMT) == c.type &&
                                     (c.type != S_IFREG || source.kept != nullptr);
    if (!as_wanted)
      wrong += std::string(c.name) + ": descriptor " + std::to_string(source.descriptor) +
               ", error " + std::to_string(source.open_error) + "; ";
    close_input(source);
    if (open_descriptors() != descriptors) wrong += std::string(c.name) + ": descriptor left open; ";
  }
  return wrong;
}

// A file this user may not read is refused for that, with nothing left
// open, while a directory it may not read is still named as one. Root reads
// everything, so the check runs as nobody.
TEST(InputSource, AFileThisUserMayNotReadIsNotOpened) {
  temporary_directory directory;
  write_file(directory.file("unreadable"), "P5 1 1 255 x");
  write_file(directory.file("readable"), "P5 1 1 255 x");
  ASSERT_EQ(chmod(directory.file("unreadable").c_str(), 0), 0);
  ASSERT_EQ(mkdir(directory.file("unreadable-directory").c_str(), 0), 0);
  ASSERT_EQ(chmod(directory.path.c_str(), 0755), 0);
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(ends[0]);
    constexpr uid_t nobody = 65534;
    if (geteuid() == 0 && (setgroups(0, nullptr) != 0 || setresgid(nobody, nobody, nobody) != 0 ||
                           setresuid(nobody, nobody, nobody) != 0))
      _exit(127);
    const std::string wrong = opened_as_wanted(directory.path);
    _exit(write(ends[1], wrong.data(), wrong.size()) == static_cast<ssize_t>(wrong.size()) ? 0
                                                                                           : 1);
  }
  close(ends[1]);
  std::string wrong;
  char buffer[256];
  for (ssize_t got; (got = read(ends[0], buffer, sizeof buffer)) > 0;) wrong.append(buffer, got);
  close(ends[0]);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(wrong, "");
}

}  // namespace
