// The read-once input at its edges: reads once its blocks are released (all
// of them, or a page's), a mended view over a file cut short, the cap it is
// handed, several sources read on several threads at once, the seek rule at
// the start of the file, a file this user may not read, and reads at random
// places on several threads while the file is rewritten, cut short or
// extended.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "cli/input/input_byte_source.h"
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

// Opened as a run opens its input, with the run's cap.
input_source open_for_run(const std::string& path) {
  return open_input(path.c_str(), run_kept_cap(run_memory_limit()));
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
    input_source source = open_for_run(name);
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

// A stack read page by page: the blocks a page's decoding read are let go
// once it is done, and never read again, even from a file rewritten since
// (a read of one gives nothing and says so); what was kept before the
// pages (the directories) stays, and so does a block that reaches past
// what was read, until a later page has read the rest. The room let go is
// used again: with a cap of two pages and what a read ahead may add, page
// after page is read whole. Reading ahead into blocks let go is no fault.
TEST(InputSource, ReleasesTheBlocksAPageReadAndNeverReadsThemAgain) {
  temporary_directory directory;
  const std::string name = directory.file("in");
  constexpr size_t page = 1 << 20;
  // The longest a read ahead makes a block (block_cache.h).
  constexpr uint64_t read_ahead = uint64_t{1} << 20;
  const std::string bytes = numbered_bytes(8 * page);
  write_file(name, bytes);
  input_source source = open_input(name.c_str(), 2 * page + read_ahead);
  ASSERT_NE(source.kept, nullptr);
  // The "directories": a block that reaches into the first page.
  ASSERT_EQ(read_text(source, page - 100, 100), bytes.substr(page - 100, 100));
  keep_kept_blocks_until_closed(source);
  const uint64_t directories = source_bytes_kept(source);
  byte_spans read;
  for (size_t first = page; first < 8 * page; first += page) {
    SCOPED_TRACE("page at " + std::to_string(first));
    // Read in pieces, as a decoder reads its strips.
    for (size_t at = first; at < first + page; at += 10000) {
      const size_t count = std::min<size_t>(10000, first + page - at);
      ASSERT_EQ(read_text(source, at, count), bytes.substr(at, count));
      add_span(read, at, at + count);
    }
    release_blocks_read(source, read);
    // Only what reached past this page's last byte, into the next, is left.
    EXPECT_LE(source_bytes_kept(source), directories + read_ahead);
    EXPECT_FALSE(source_reached_released(source));
  }
  // Reading ahead from there stops where the blocks let go begin, and
  // misses nothing it wanted.
  std::string ahead(page, '\0');
  const size_t got = read_source_ahead(source, page - 100, ahead.data(), 100, ahead.size());
  EXPECT_GE(got, 100u);
  EXPECT_LT(got, page);
  EXPECT_EQ(ahead.substr(0, got), bytes.substr(page - 100, got));
  EXPECT_FALSE(source_reached_released(source));
  write_file(name, std::string(bytes.size(), 'X'));
  for (const uint64_t offset : {uint64_t{page} + 2000, uint64_t{3 * page} + 12345}) {
    SCOPED_TRACE("offset " + std::to_string(offset));
    char got[8];
    EXPECT_EQ(read_source(source, offset, got, sizeof got), 0u);
    EXPECT_EQ(copy_source(source, offset, got, sizeof got), 0u);
  }
  EXPECT_TRUE(source_reached_released(source));
  // Bytes never read are read now, as ever.
  EXPECT_EQ(read_text(source, 100000, 10), "XXXXXXXXXX");
  close_input(source);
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
    input_source base = kept ? open_for_run(name)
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

// The source keeps no more than the cap it is handed, and ends where that
// is reached, for every later read too; a cap past the file's size keeps
// it all.
TEST(InputSource, EndsWhereTheCapItIsHandedIsReached) {
  temporary_directory directory;
  const std::string name = directory.file("in");
  const std::string bytes = numbered_bytes(10000);
  write_file(name, bytes);
  const struct {
    uint64_t cap;
    size_t readable;
  } cases[] = {{0, 0}, {3000, 3000}, {9999, 9999}, {10000, 10000}, {uint64_t{1} << 40, 10000}};
  for (const auto& c : cases) {
    SCOPED_TRACE("cap " + std::to_string(c.cap));
    input_source source = open_input(name.c_str(), c.cap);
    ASSERT_NE(source.kept, nullptr);
    EXPECT_EQ(source_size(source), bytes.size());
    EXPECT_EQ(read_text(source, 0, bytes.size()), bytes.substr(0, c.readable));
    EXPECT_EQ(source_bytes_kept(source), c.readable);
    EXPECT_EQ(read_text(source, c.readable, 100), "");
    close_input(source);
  }
}

// Sources read on many threads at once, each source by every thread and
// each thread going from source to source, give every thread the bytes of
// the file it reads: each source's lock guards its own blocks, whichever
// other sources are being read meanwhile. A mended view over one of them
// is read among them.
TEST(InputSource, SeveralSourcesReadOnSeveralThreadsAtOnceGiveTheirOwnBytes) {
  temporary_directory directory;
  constexpr int file_count = 4;
  constexpr size_t file_bytes = size_t{3} << 20;
  std::vector<std::string> contents;
  std::vector<std::string> names;
  std::vector<input_source> sources;
  for (int f = 0; f < file_count; ++f) {
    std::string bytes(file_bytes, '\0');
    for (size_t i = 0; i < bytes.size(); ++i)
      bytes[i] = static_cast<char>(i * (2 * f + 3) + i / 4093 + f);
    names.push_back(directory.file("in" + std::to_string(f)));
    write_file(names.back(), bytes);
    contents.push_back(bytes);
  }
  for (const std::string& name : names)
    sources.push_back(open_for_run(name));
  const patched_source mended{sources[0], file_bytes, {{1000, std::vector<uint8_t>(5000, 'M')}}};
  std::string mended_bytes = contents[0];
  mended_bytes.replace(1000, 5000, 5000, 'M');
  std::vector<input_source> read = sources;
  read.push_back(patched_input(mended));
  contents.push_back(mended_bytes);
  std::vector<byte_source> readers;
  for (const input_source& source : read) readers.push_back(input_byte_source(source));

  // The threads start together, and each read is mostly of bytes no
  // thread has read yet, so that blocks are read and listed on several
  // threads at once.
  constexpr int thread_count = 8;
  std::vector<int> wrong(thread_count, 0);
  std::atomic<int> ready{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < thread_count; ++t)
    threads.emplace_back([&, t] {
      std::vector<char> got(9000);
      ready.fetch_add(1);
      while (ready.load() < thread_count) std::this_thread::yield();
      for (int step = 0; step < 1500; ++step) {
        const size_t which = static_cast<size_t>(step + t) % readers.size();
        const size_t count =
            1 + (static_cast<size_t>(step) * 4111 + static_cast<size_t>(t)) % got.size();
        const uint64_t at =
            (static_cast<uint64_t>(step) * thread_count + static_cast<uint64_t>(t)) * 2003 %
            (file_bytes + 1000);
        const byte_source& reader = readers[which];
        const size_t length = reader.read(reader, at, got.data(), count);
        const std::string& expected = contents[which];
        const size_t expected_length =
            at >= expected.size() ? 0 : std::min(count, expected.size() - at);
        const size_t from = std::min<size_t>(at, expected.size());
        if (length != expected_length ||
            std::string(got.data(), length) != expected.substr(from, length))
          ++wrong[static_cast<size_t>(t)];
      }
    });
  for (std::thread& thread : threads) thread.join();
  for (int t = 0; t < thread_count; ++t)
    EXPECT_EQ(wrong[static_cast<size_t>(t)], 0) << "thread " << t;
  for (size_t f = 0; f < read.size(); ++f) {
    SCOPED_TRACE("source " + std::to_string(f));
    EXPECT_EQ(read_text(read[f], 0, file_bytes), contents[f]);
  }
  for (input_source& source : sources) close_input(source);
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
    input_source source = open_for_run(path);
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
  const std::string wrong = read_all(ends[0]);
  close(ends[0]);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(wrong, "");
}

// The file as written in round `round`: each byte tells the round it was
// read in, so a byte read from the file a second time, after a rewrite,
// gives itself away.
uint8_t byte_in_round(uint64_t at, unsigned round) {
  return static_cast<uint8_t>((at * 2654435761u >> 7) + round);
}

unsigned round_of(uint64_t at, uint8_t value) {
  return static_cast<uint8_t>(value - byte_in_round(at, 0));
}

void write_round(int descriptor, uint64_t size, unsigned round) {
  std::vector<uint8_t> bytes(size);
  for (uint64_t at = 0; at < size; ++at) bytes[at] = byte_in_round(at, round);
  ASSERT_EQ(pwrite(descriptor, bytes.data(), bytes.size(), 0), static_cast<ssize_t>(size));
}

// What every read gave, byte by byte, checked as the reads come back from
// any thread: the same byte at a place each time, of a round already
// written, and as many bytes as the file had there (fewer only once it
// was cut short, and then never past where a read came back short).
struct read_record {
  explicit read_record(uint64_t size) : size(size), given(size) {
    for (auto& value : given) value = -1;
  }
  uint64_t size;          // when the source was opened
  uint64_t present = 0;   // bytes the file still has from its start
  std::atomic<unsigned> round{0};
  std::vector<std::atomic<int>> given;
  std::atomic<uint64_t> shortest_end{std::numeric_limits<uint64_t>::max()};
  std::atomic<int> faults{0};
  std::string first_fault;  // set by the thread whose fault was the first

  void fault(const std::string& what) {
    if (faults.fetch_add(1) == 0) first_fault = what;
  }

  // `whole`: the read had to give every byte there was.
  void check(uint64_t offset, size_t count, const uint8_t* bytes, size_t got, bool whole = true) {
    const uint64_t there = offset < size ? std::min<uint64_t>(count, size - offset) : 0;
    const std::string read = "read of " + std::to_string(count) + " at " + std::to_string(offset);
    if (got > there) return fault(read + " gave " + std::to_string(got) + " bytes");
    if (got < there && whole) {
      if (offset + got < present) return fault(read + " came back short at " +
                                               std::to_string(offset + got));
      uint64_t end = shortest_end.load();
      while (offset + got < end && !shortest_end.compare_exchange_weak(end, offset + got)) {
      }
    }
    for (size_t i = 0; i < got; ++i) {
      const uint64_t at = offset + i;
      int expected = given[at].load(std::memory_order_relaxed);
      if (expected == bytes[i]) continue;
      if ((expected != -1 || !given[at].compare_exchange_strong(expected, bytes[i])) &&
          expected != bytes[i])
        return fault(read + ": byte " + std::to_string(at) + " read again, from round " +
                     std::to_string(round_of(at, bytes[i])) + " after round " +
                     std::to_string(round_of(at, static_cast<uint8_t>(expected))));
      if (round_of(at, bytes[i]) > round.load())
        return fault(read + ": byte " + std::to_string(at) + " was never in the file");
    }
  }
};

// A place to read from: mostly where this thread's last read ended (a
// decoder going through the file), or at the edges of extents and of the
// file, or anywhere, even at offsets near the top of their range.
uint64_t next_offset(std::mt19937_64& random, uint64_t size, uint64_t last_end) {
  const uint64_t near[] = {0, uint64_t{1} << 10, uint64_t{1} << 20, size};
  switch (random() % 10) {
    case 0:
    case 1:
    case 2:
    case 3:
      return last_end;
    case 4:
      return last_end + random() % 5 - std::min<uint64_t>(last_end, 2);
    case 5:
    case 6: {
      const uint64_t edge = near[random() % std::size(near)];
      return edge + random() % 5 - std::min<uint64_t>(edge, 2);
    }
    case 7:
      return std::numeric_limits<uint64_t>::max() - random() % 4 -
             (random() % 2) * (uint64_t{1} << 63);
    default:
      return random() % (size + 4096);
  }
}

size_t next_count(std::mt19937_64& random) {
  switch (random() % 32) {
    case 0:
      return (size_t{1} << 20) + random() % 4096;
    case 1:
    case 2:
    case 3:
    case 4:
    case 5:
    case 6:
      return 1 + random() % 8192;
    default:
      return 1 + random() % 16;
  }
}

// Rounds of reads on four threads through the readers' byte source, and
// between them reads of a buffer filled ahead on one thread, with the file
// rewritten before each round and, after `changed_after` rounds, cut to
// `cut_to` bytes or extended.
std::string read_randomly(const std::string& name, uint64_t size, unsigned changed_after,
                          uint64_t cut_to) {
  constexpr unsigned rounds = 12;
  constexpr int threads = 4;
  constexpr int reads_a_round = 150;
  const int writer = open(name.c_str(), O_WRONLY | O_CLOEXEC);
  if (writer < 0) return "cannot open the file to rewrite it";
  write_round(writer, size, 0);
  input_source source = open_input(name.c_str(), run_kept_cap(run_memory_limit()));
  if (source.kept == nullptr) return "nothing kept";
  const byte_source bytes = input_byte_source(source);
  read_record record(size);
  record.present = size;
  std::vector<uint64_t> last_ends(threads, 0);
  for (unsigned round = 1; round <= rounds && record.faults == 0; ++round) {
    if (round == changed_after + 1) {
      if (ftruncate(writer, static_cast<off_t>(cut_to)) != 0) return "cannot change the file";
      record.present = std::min(size, cut_to);
    }
    write_round(writer, std::min(size, record.present), round);
    record.round = round;
    std::vector<std::thread> team;
    for (int t = 0; t < threads; ++t)
      team.emplace_back([&, t] {
        std::mt19937_64 random(round * 131 + static_cast<unsigned>(t));
        std::vector<uint8_t> buffer;
        for (int i = 0; i < reads_a_round && record.faults == 0; ++i) {
          const uint64_t offset = next_offset(random, size, last_ends[t]);
          const size_t count = next_count(random);
          buffer.resize(count);
          const size_t got = bytes.read(bytes, offset, buffer.data(), count);
          record.check(offset, count, buffer.data(), got);
          last_ends[t] = offset + got;
        }
      });
    for (std::thread& member : team) member.join();
    // As FreeImage's reader fills its buffer: at least what is wanted, and
    // more only of what the source reads ahead or has kept.
    std::mt19937_64 random(round);
    for (int i = 0; i < 20 && record.faults == 0; ++i) {
      const uint64_t offset = next_offset(random, size, last_ends[0]);
      const size_t room = next_count(random);
      const size_t wanted = 1 + random() % room;
      std::vector<uint8_t> buffer(room);
      const size_t got = read_source_ahead(source, offset, buffer.data(), wanted, room);
      record.check(offset, wanted, buffer.data(), std::min(got, wanted));
      if (got > wanted) record.check(offset, room, buffer.data(), got, false);
      last_ends[0] = offset + got;
    }
  }
  std::string fault = record.faults != 0 ? record.first_fault : "";
  // At the end the whole source reads as one run of the bytes given, and
  // the same run twice: as long as the file still is, at least, and not
  // past any read that came back short.
  if (fault.empty()) {
    std::vector<uint8_t> whole(size), again(size);
    const size_t got = read_source(source, 0, whole.data(), size);
    record.check(0, size, whole.data(), got);
    if (read_source(source, 0, again.data(), size) != got || whole != again)
      fault = "a second read of the whole source differs";
    else if (got < record.present || got > record.shortest_end)
      fault = "the whole source reads " + std::to_string(got) + " bytes";
    else if (source_bytes_kept(source) > size)
      fault = "keeps " + std::to_string(source_bytes_kept(source)) + " bytes";
    if (fault.empty() && record.faults != 0) fault = record.first_fault;
  }
  close_input(source);
  close(writer);
  return fault;
}

// Four threads read at random, most of them in order, some just across the
// edge of what an earlier read kept, some past the end or at offsets that
// would overflow, while the file is rewritten between their rounds: no
// byte is read from the file twice, every read gives the bytes there were,
// and a file cut short or extended since it was opened reads the same from
// every thread, ending at most where it was opened and never past where a
// read found it ending.
TEST(InputSource, RandomReadsOnSeveralThreadsReadEachByteOnce) {
  temporary_directory directory;
  const std::string name = directory.file("in");
  constexpr uint64_t size = (uint64_t{3} << 19) + 517;
  const struct {
    const char* what;
    unsigned changed_after;  // rounds
    uint64_t cut_to;
  } cases[] = {
      {"unchanged", 100, 0},
      {"cut short early", 2, size / 3},
      {"cut short late", 8, size - 700},
      {"cut to nothing", 5, 0},
      {"extended", 4, size + 10000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    write_file(name, "");
    EXPECT_EQ(read_randomly(name, size, c.changed_after, c.cut_to), "");
  }
}

}  // namespace

