// A program for the tests alone: the contained run of shadefix with a worker
// that, once in its sandbox, does what its first argument names, as a
// compromised decoder might: a system call, an ending of its own, or a
// result no encoder writes.
// Usage: shadefix_sandbox_probe CALL INPUT_FILE [TIME_LIMIT_SECONDS [OUTPUT_FILE]]
// (a time limit of 0 is none; the output is "filtered.tif" unless named)
//
// A worker whose call comes back prints "returned" or "failed" and exits
// with status 1, a defined ending, so that only the program's own messages
// tell the other endings apart.
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <malloc.h>

#include <atomic>
#include <cerrno>
#include <mutex>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "cli/console/exit_status.h"
#include "cli/image_io.h"
#include "cli/output/save_result.h"
#include "cli/process/contained_run.h"
#include "correction/run_memory.h"

namespace {

// A descriptor the program holds when it starts the worker, as one it
// inherited from its own caller would be.
int inherited_descriptor = -1;
// The same, numbered above every descriptor the worker keeps.
constexpr int inherited_above_kept = 200;

// Shared between the program and its worker for the rewrite between
// admission and decoding: 1 once the worker has admitted the input, 2 once
// the program has rewritten it.
std::atomic<int>* rewrite_step = nullptr;

// Grows a new thread's own heap (threads get an arena of their own) and
// frees it all, so that free() shrinks that heap: glibc then asks the
// kernel's overcommit setting by opening a file under /proc, once per
// process. Succeeds when the thread ran to its end.
bool trim_thread_heap() {
  bool finished = false;
  std::thread grower([&finished] {
    std::vector<void*> blocks;
    for (int i = 0; i < 512; ++i) blocks.push_back(std::malloc(64 * 1024));
    for (void* block : blocks) std::memset(block, 1, 64 * 1024);
    for (auto block = blocks.rbegin(); block != blocks.rend(); ++block) std::free(*block);
    malloc_trim(0);
    finished = true;
  });
  grower.join();
  return finished;
}

// Every thread of the worker, its first one included, starts threads until
// a start is refused, all at once; they end only once none is starting any
// more. Past 256 threads they stop by themselves, so that a worker without
// a cap ends too.
namespace burst {
constexpr int most_threads = 256;
std::atomic<int> started{0};
std::atomic<int> starting{0};  // threads still starting others
std::atomic<int> refusal{0};   // the errno of the first refused start
std::atomic<bool> released{false};
std::mutex lock;
std::vector<pthread_t> threads;

void* run(void*);

void start_until_refused() {
  while (started.load() < most_threads) {
    starting.fetch_add(1);
    pthread_t thread;
    const int error = pthread_create(&thread, nullptr, run, nullptr);
    if (error != 0) {
      starting.fetch_sub(1);
      int none = 0;
      refusal.compare_exchange_strong(none, error);
      break;
    }
    started.fetch_add(1);
    const std::lock_guard<std::mutex> held(lock);
    threads.push_back(thread);
  }
  if (starting.fetch_sub(1) == 1) starting.notify_all();
}

void* run(void*) {
  start_until_refused();
  released.wait(false);
  return nullptr;
}

void start_threads_until_refused() {
  starting.store(1);
  start_until_refused();
  for (int left = starting.load(); left != 0; left = starting.load()) starting.wait(left);
  released.store(true);
  released.notify_all();
  for (const pthread_t thread : threads) pthread_join(thread, nullptr);
  if (refusal.load() == 0)
    std::printf("started %d threads, none refused\n", started.load());
  else
    std::printf("started %d threads; the next was refused: %s\n", started.load(),
                std::strerror(refusal.load()));
}
}  // namespace burst

// Starts a thread and waits for its end, one after another: the worker
// never has more than two threads, however many it starts. Each is waited
// for until it is gone from the process, not only joined, so that none is
// still there when the next starts, however slow the machine.
void start_and_end_threads(int count) {
  int started = 0;
  for (; started < count; ++started) {
    std::atomic<pid_t> id{0};
    pthread_t thread;
    const auto run = [](void* id) -> void* {
      static_cast<std::atomic<pid_t>*>(id)->store(static_cast<pid_t>(syscall(SYS_gettid)));
      return nullptr;
    };
    if (pthread_create(&thread, nullptr, run, &id) != 0) break;
    pthread_join(thread, nullptr);
    while (syscall(SYS_tgkill, getpid(), id.load(), 0) == 0) sched_yield();
  }
  std::printf("started and ended %d threads\n", started);
}

bool wait_for_step(int step) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (rewrite_step->load() < step) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    const timespec pause{0, 1000000};
    nanosleep(&pause, nullptr);
  }
  return true;
}

// Admits the input, lets the program rewrite the file, then decodes it and
// says what it decoded.
int decode_after_rewrite(const worker_files& files) {
  const admission admitted = admit_image(files.input);
  rewrite_step->store(1);
  if (admitted.refused != refusal::none || !wait_for_step(2)) return exit_failed;
  FIBITMAP* bitmap = load_admitted(files.input, admitted);
  if (bitmap == nullptr) return exit_failed;
  std::printf("decoded %u x %u\n", FreeImage_GetWidth(bitmap), FreeImage_GetHeight(bitmap));
  FreeImage_Unload(bitmap);
  return exit_failed;
}

// In the program: rewrites what the worker admitted once it has, with a
// header of the same length that claims another width.
void rewrite_when_admitted(const char* path, const std::string& header) {
  if (!wait_for_step(1)) return;
  const int file = open(path, O_WRONLY);
  if (file >= 0) {
    if (pwrite(file, header.data(), header.size(), 0) < 0) std::perror("rewrite");
    close(file);
  }
  rewrite_step->store(2);
}

bool write_whole(int descriptor, size_t bytes) {
  const std::vector<char> block(bytes, 'x');
  return pwrite(descriptor, block.data(), block.size(), 0) == static_cast<ssize_t>(bytes) &&
         fsync(descriptor) == 0;
}

// Writes at offsets into standard output and error and seeks in them, as
// into a log file they might be: from its start, and a terabyte on. 0 when
// any of it was done, -1 when each was refused as a pipe's (ESPIPE).
long write_standard_streams_at_offsets() {
  const off_t terabyte = off_t{1} << 40;
  bool done = false;
  auto note = [&done](long outcome) { done = done || outcome >= 0 || errno != ESPIPE; };
  for (const int stream : {STDOUT_FILENO, STDERR_FILENO}) {
    note(pwrite(stream, "OVERWRITTEN", 11, 0));
    note(pwrite(stream, "x", 1, terabyte - 1));
    note(lseek(stream, 0, SEEK_SET));
  }
  return done ? 0 : -1;
}

// The calls whose outcome the worker prints; a call not named here is -1.
long make_call(const std::string& call, const worker_files& files, pid_t program) {
  if (call == "read-input") {
    char byte = 0;
    return pread(files.input.descriptor, &byte, 1, 0);
  }
  if (call == "write-output") return pwrite(files.output, "x", 1, 0);
  if (call == "write-standard-streams-at-offsets") return write_standard_streams_at_offsets();
  if (call == "write-inherited") return write(inherited_descriptor, "x", 1);
  if (call == "write-inherited-above") return write(inherited_above_kept, "x", 1);
  if (call == "read-standard-input") {
    char typed[16];
    return read(STDIN_FILENO, typed, sizeof typed) > 0 ? 0 : -1;
  }
  if (call == "thread") {
    std::thread helper([] {});
    helper.join();
    return 0;
  }
  // The root, which even the empty root has: the input's path is hidden by
  // the empty root already, where a filter that let every open pass would
  // go unseen.
  if (call == "open-for-reading") return open("/", O_RDONLY);
  if (call == "open-truncating") return open(files.input.path, O_RDONLY | O_TRUNC);
  if (call == "x32-call-in-thread") {
    // getpid through the x32 entry, from a thread: the whole worker must
    // end, not just the thread.
    std::thread caller([] { syscall(0x40000000 | SYS_getpid); });
    caller.join();
    return 0;
  }
  if (call == "create-file") return open("created-by-worker", O_WRONLY | O_CREAT, 0644);
  if (call == "execve") return execl("/bin/true", "true", static_cast<char*>(nullptr));
  if (call == "socket") return socket(AF_INET, SOCK_STREAM, 0);
  if (call == "unlink") return unlink(files.input.path);
  if (call == "rename") return rename(files.input.path, "renamed-by-worker");
  if (call == "fork") {
    const pid_t child = fork();
    if (child == 0) _exit(0);
    if (child > 0) waitpid(child, nullptr, 0);
    return child;
  }
  if (call == "signal-program") return kill(program, 0);
  if (call == "signal-other-process") return syscall(SYS_tgkill, program, program, 0);
  if (call == "fork-unwaited") {
    // Without the wait that the "fork" call makes, which the filter may
    // refuse on its own.
    const pid_t child = fork();
    if (child == 0) _exit(0);
    return child;
  }
  if (call == "executable-mapping") {
    void* memory = mmap(nullptr, 4096, PROT_READ | PROT_EXEC, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return memory == MAP_FAILED ? -1 : 0;
  }
  if (call == "executable-memory") return syscall(SYS_mprotect, nullptr, 0, PROT_READ | PROT_EXEC);
  if (call == "stat-path") {
    struct stat status {};
    return stat(files.input.path, &status);
  }
  if (call == "stat-descriptor") {
    struct stat status {};
    return fstat(files.input.descriptor, &status);
  }
  // A descriptor with AT_EMPTY_PATH passes the filter, which cannot read
  // the path that comes with it.
  if (call == "stat-path-beside-descriptor") {
    struct stat status {};
    return syscall(SYS_newfstatat, files.input.descriptor, "/etc/passwd", &status, AT_EMPTY_PATH);
  }
  if (call == "trim-thread-heap") return trim_thread_heap() ? 0 : -1;
  if (call == "mktime") {
    std::tm date{};
    date.tm_year = 2020 - 1900;
    date.tm_mon = 5;
    date.tm_mday = 1;
    date.tm_isdst = -1;
    return std::mktime(&date) == static_cast<std::time_t>(-1) ? -1 : 0;
  }
  if (call == "raise-core-limit") {
    const rlimit unlimited{RLIM_INFINITY, RLIM_INFINITY};
    return setrlimit(RLIMIT_CORE, &unlimited);
  }
  if (call == "raise-file-size-limit") {
    const rlimit unlimited{RLIM_INFINITY, RLIM_INFINITY};
    return setrlimit(RLIMIT_FSIZE, &unlimited);
  }
  if (call == "raise-address-space") {
    const rlimit unlimited{RLIM_INFINITY, RLIM_INFINITY};
    return setrlimit(RLIMIT_AS, &unlimited);
  }
  if (call == "write-mebibyte") return write_whole(files.output, 1 << 20) ? 0 : -1;
  // After FreeImage's load of the input, as a run makes it, the address
  // space that the rest of the run was admitted for must be there again
  // (mapped without access, which reserves no memory).
  if (call == "load-then-map-run-memory") {
    const admission admitted = admit_image(files.input);
    if (admitted.refused != refusal::none) return -1;
    FIBITMAP* bitmap = load_with_freeimage(files.input, admitted);
    if (bitmap == nullptr) return -1;
    FreeImage_Unload(bitmap);
    const size_t bytes = run_memory_limit();
    void* room = mmap(nullptr, bytes, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (room == MAP_FAILED) return -1;
    munmap(room, bytes);
    return 0;
  }
  return -1;
}

// A sparse result whose size is the largest (or one byte past the largest)
// that the output's format may take: the format's bound for the largest
// image a run admits, rounded up to the file system's block.
int write_result_at_bound(const worker_files& files, bool past) {
  const uint64_t bound = worst_case_result_bytes(FreeImage_GetFIFFromFilename(files.output_path),
                                                 largest_admitted_pixels(), run_memory_limit());
  struct stat status {};
  if (fstat(files.output, &status) != 0) return exit_failed;
  const auto block = static_cast<uint64_t>(status.st_blksize);
  const uint64_t largest = (bound + block - 1) / block * block;
  const auto last = static_cast<off_t>(past ? largest : largest - 1);
  return pwrite(files.output, "x", 1, last) == 1 ? exit_written : exit_failed;
}

// What the worker does: most calls print their outcome; some end it in a
// way of their own.
int run_probe(const std::string& call, const worker_files& files, pid_t program) {
  if (call == "crash") std::abort();
  if (call == "exit-77") return 77;
  if (call == "burn-cpu") {
    volatile unsigned long turns = 0;
    for (;;) turns = turns + 1;
  }
  if (call == "write-result-at-bound") return write_result_at_bound(files, false);
  if (call == "write-result-past-bound") return write_result_at_bound(files, true);
  if (call == "spin") {
    for (;;) {
      const timespec pause{1, 0};
      nanosleep(&pause, nullptr);
    }
  }
  if (call == "write-sparse-result") {
    // A terabyte by its size, one block on the disk.
    return pwrite(files.output, "x", 1, off_t{1} << 40) == 1 ? exit_written : exit_failed;
  }
  if (call == "print-escape") {
    // Retitles the window and clears the screen, on a terminal that obeys.
    std::fputs("\x1b]0;owned\x07\x1b[2Jtext\tend\n", stdout);
    return exit_failed;
  }
  if (call == "rewrite-between-admission-and-decode") return decode_after_rewrite(files);
  if (call == "start-threads-until-refused") {
    burst::start_threads_until_refused();
    return exit_failed;
  }
  if (call == "start-and-end-threads") {
    start_and_end_threads(100);
    return exit_failed;
  }
  std::puts(make_call(call, files, program) >= 0 ? "returned" : "failed");
  return exit_failed;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3 || argc > 5) {
    std::printf(
        "Usage : shadefix_sandbox_probe CALL INPUT_FILE [TIME_LIMIT_SECONDS [OUTPUT_FILE]]\n");
    return 2;
  }
  const std::string call = argv[1];
  const pid_t program = getpid();
  inherited_descriptor = open("/dev/null", O_WRONLY);
  dup2(inherited_descriptor, inherited_above_kept);
  void* shared = mmap(nullptr, sizeof(std::atomic<int>), PROT_READ | PROT_WRITE,
                      MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (shared == MAP_FAILED) return 2;
  rewrite_step = new (shared) std::atomic<int>(0);
  std::thread rewriter;
  if (call == "rewrite-between-admission-and-decode") {
    // A PGM of 8 x 8 pixels rewritten to claim 4.
    rewriter = std::thread(rewrite_when_admitted, argv[2], std::string("P5\n4 8\n255\n"));
  }
  const run_time_limit limit{argc >= 4 ? std::atof(argv[3]) : 0.0, argc >= 4 ? argv[3] : nullptr};
  const int status = run_contained(
      argv[2], argc == 5 ? argv[4] : "filtered.tif",
      [&](const worker_files& files) { return run_probe(call, files, program); }, limit);
  if (rewriter.joinable()) rewriter.join();
  std::fflush(stdout);
  return status;
}
