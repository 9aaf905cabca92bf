// --threads N holds for the whole run: the worker never has more than N
// threads at once, whichever reader decodes the input and in either mode.
//
// The program runs under ptrace, which stops every new thread and every
// exiting one before it goes on: each is counted, however short its life,
// and a thread is counted off before whoever waits for its end can go on.
// No sampling, so the count does not depend on the machine's speed.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "run_program.h"
#include "test_images.h"

namespace {

// The process a task belongs to, read while the task is stopped.
pid_t process_of(pid_t task) {
  std::ifstream status("/proc/" + std::to_string(task) + "/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("Tgid:", 0) == 0) return static_cast<pid_t>(std::stol(line.substr(5)));
  return 0;
}

struct traced_run {
  int status = -1;  // the program's exit status, -1 when it did not exit
  int most_worker_threads = 0;  // over every process the program started
  std::string out;
};

// Runs the program in `directory`, tracing it and everything it starts,
// with OMP_NUM_THREADS removed from its environment; what it prints on
// standard output is kept, and its standard error dropped.
traced_run run_traced(const std::string& directory, const std::vector<std::string>& arguments) {
  traced_run run;
  const pid_t program = fork();
  if (program < 0) return run;
  if (program == 0) {
    std::vector<char*> argv{const_cast<char*>(SHADEFIX_PROGRAM)};
    for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    unsetenv("OMP_NUM_THREADS");
    // In a sanitizer build the leak checker stops the threads with ptrace,
    // which a traced process cannot have twice (and its own thread would
    // be counted).
    const char* sanitizer = getenv("ASAN_OPTIONS");
    const std::string options = std::string(sanitizer != nullptr ? sanitizer : "") +
                                (sanitizer != nullptr && *sanitizer != '\0' ? ":" : "") +
                                "detect_leaks=0";
    setenv("ASAN_OPTIONS", options.c_str(), 1);
    const int null = open("/dev/null", O_WRONLY);
    const int out = open((directory + "/traced.out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (null < 0 || out < 0 || dup2(out, STDOUT_FILENO) < 0 || dup2(null, STDERR_FILENO) < 0)
      _exit(127);
    if (chdir(directory.c_str()) != 0 || ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0)
      _exit(127);
    raise(SIGSTOP);
    execv(SHADEFIX_PROGRAM, argv.data());
    _exit(127);
  }
  int status = 0;
  if (waitpid(program, &status, 0) != program || !WIFSTOPPED(status)) return run;
  const long options = PTRACE_O_TRACECLONE | PTRACE_O_TRACEFORK | PTRACE_O_TRACEVFORK |
                       PTRACE_O_TRACEEXIT | PTRACE_O_EXITKILL;
  if (ptrace(PTRACE_SETOPTIONS, program, nullptr, options) != 0) return run;
  ptrace(PTRACE_CONT, program, nullptr, nullptr);

  std::map<pid_t, pid_t> live;  // task -> its process
  std::map<pid_t, int> threads;  // process -> its live tasks
  std::map<pid_t, int> most;
  std::map<pid_t, bool> attach_stop_pending;  // new tasks start with a SIGSTOP of ptrace's
  live[program] = program;
  threads[program] = 1;
  const auto count_in = [&](pid_t task) {
    if (live.count(task) != 0) return;
    const pid_t process = process_of(task);
    live[task] = process;
    most[process] = std::max(most[process], ++threads[process]);
  };
  const auto count_out = [&](pid_t task) {
    const auto it = live.find(task);
    if (it == live.end()) return;
    --threads[it->second];
    live.erase(it);
  };
  for (;;) {
    const pid_t task = waitpid(-1, &status, __WALL);
    if (task < 0) break;
    if (WIFEXITED(status) || WIFSIGNALED(status)) {
      count_out(task);
      if (task == program) run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      continue;
    }
    if (!WIFSTOPPED(status)) continue;
    const int event = status >> 16;
    int signal = 0;
    if (event == PTRACE_EVENT_CLONE || event == PTRACE_EVENT_FORK ||
        event == PTRACE_EVENT_VFORK) {
      unsigned long started = 0;
      ptrace(PTRACE_GETEVENTMSG, task, nullptr, &started);
      const auto child = static_cast<pid_t>(started);
      count_in(child);
      if (attach_stop_pending.count(child) == 0) attach_stop_pending[child] = true;
    } else if (event == PTRACE_EVENT_EXIT) {
      count_out(task);
    } else if (event == 0) {
      signal = WSTOPSIG(status);
      // A new task's first stop may come before its creator's event.
      if (signal == SIGSTOP && live.count(task) == 0) {
        count_in(task);
        attach_stop_pending[task] = false;
        signal = 0;
      } else if (signal == SIGSTOP && attach_stop_pending[task]) {
        attach_stop_pending[task] = false;
        signal = 0;
      } else if (signal == SIGTRAP) {
        signal = 0;
      }
    }
    ptrace(PTRACE_CONT, task, nullptr, reinterpret_cast<void*>(static_cast<intptr_t>(signal)));
  }
  for (const auto& [process, count] : most)
    if (process != program) run.most_worker_threads = std::max(run.most_worker_threads, count);
  run.out = read_file(directory + "/traced.out");
  return run;
}

void put_u16(std::string& bytes, size_t at, uint16_t value) {
  bytes[at] = static_cast<char>(value & 255);
  bytes[at + 1] = static_cast<char>(value >> 8);
}

void put_u32(std::string& bytes, size_t at, uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>((value >> (8 * i)) & 255);
}

// A 64 x 64 DNG of a Bayer sensor, 12 bits a sample: the smallest file that
// LibRaw decodes and demosaics, on its OpenMP team, for FreeImage's reader.
std::string small_dng() {
  constexpr uint32_t side = 64;
  struct entry {
    uint16_t tag, type;
    uint32_t count, value;  // the value itself, or where it lies
  };
  constexpr uint16_t byte = 1, ascii = 2, short_type = 3, long_type = 4;
  constexpr uint32_t entries = 17;
  constexpr uint32_t ifd_at = 8;
  constexpr uint32_t data_at = ifd_at + 2 + 12 * entries + 4;
  const std::string model = std::string("Test Camera") + '\0';
  const uint32_t model_at = data_at;
  const uint32_t pixels_at = model_at + static_cast<uint32_t>(model.size()) + 1;
  const uint32_t pixels_size = side * side * 2;
  const entry table[entries] = {
      {254, long_type, 1, 0},                        // the main image
      {256, long_type, 1, side},
      {257, long_type, 1, side},
      {258, short_type, 1, 16},
      {259, short_type, 1, 1},                       // uncompressed
      {262, short_type, 1, 32803},                   // a colour filter array
      {271, ascii, 4, 't' | 'e' << 8 | 's' << 16},   // "tes"
      {272, ascii, static_cast<uint32_t>(model.size()), model_at},
      {273, long_type, 1, pixels_at},
      {277, short_type, 1, 1},
      {278, long_type, 1, side},
      {279, long_type, 1, pixels_size},
      {33421, short_type, 2, 2 | 2 << 16},           // a 2 x 2 pattern:
      {33422, byte, 4, 0 | 1 << 8 | 1 << 16 | 2 << 24},  // red, green, green, blue
      {50706, byte, 4, 1 | 4 << 8},                  // DNG 1.4
      {50708, ascii, static_cast<uint32_t>(model.size()), model_at},
      {50717, short_type, 1, 4095},                  // the white level
  };
  std::string bytes(pixels_at + pixels_size, '\0');
  bytes.replace(0, 4, "II*\0", 4);
  put_u32(bytes, 4, ifd_at);
  put_u16(bytes, ifd_at, entries);
  for (uint32_t i = 0; i < entries; ++i) {
    const size_t at = ifd_at + 2 + 12 * i;
    put_u16(bytes, at, table[i].tag);
    put_u16(bytes, at + 2, table[i].type);
    put_u32(bytes, at + 4, table[i].count);
    put_u32(bytes, at + 8, table[i].value);
  }
  bytes.replace(model_at, model.size(), model);
  for (uint32_t i = 0; i < side * side; ++i)
    put_u16(bytes, pixels_at + 2 * i, static_cast<uint16_t>((i * 37 + i / side * 11) % 4096));
  return bytes;
}

int usable_cpus() {
  cpu_set_t set;
  return sched_getaffinity(0, sizeof(set), &set) == 0 ? CPU_COUNT(&set) : 1;
}

}  // namespace

// Both readers of ours (PNG, TIFF), FreeImage's (BMP) and LibRaw's for a
// raw file, in direct and reduced mode, with --threads 1, 2 and none (then
// every CPU, OMP_NUM_THREADS being unset). A raw file loads in colour, so its
// run ends after the load with a refusal: its threads are those of the load.
TEST(WorkerThreads, NeverMoreThanTheThreadOption) {
  temporary_directory directory;
  // Large enough for our TIFF reader to split it in two (256 KiB a task).
  const bitmap_ptr grey =
      make_grey(640, 480, [](unsigned x, unsigned y) { return (x * 3 + y * 5) & 255; });
  save(grey.get(), FIF_PNG, directory.file("grey.png"));
  save(grey.get(), FIF_TIFF, directory.file("grey.tif"));
  save(grey.get(), FIF_BMP, directory.file("grey.bmp"));
  write_file(directory.file("raw.dng"), small_dng());

  // The worker's threads are capped a little above the option: a run that
  // kept to it never meets the cap, whose refusal would end it with a
  // message of its own.
  const struct {
    const char* file;
    int status;
    const char* out;
  } inputs[] = {{"grey.png", 0, ""},
                {"grey.tif", 0, ""},
                {"grey.bmp", 0, ""},
                {"raw.dng", 1, "Unsupported color mode.\n"}};
  const std::vector<std::string> modes[] = {{"0"}, {"1", "2"}};
  for (const auto& input : inputs) {
    for (const std::vector<std::string>& mode : modes) {
      for (const int threads : {1, 2, 0}) {
        std::vector<std::string> arguments;
        if (threads > 0) arguments = {"--threads", std::to_string(threads)};
        arguments.insert(arguments.end(), {input.file, "3", "1", "1"});
        arguments.insert(arguments.end(), mode.begin(), mode.end());
        const int allowed = threads > 0 ? threads : usable_cpus();
        const traced_run run = run_traced(directory.path, arguments);
        const std::string label = std::string(input.file) + ", mode " + mode[0] +
                                  ", --threads " + std::to_string(threads);
        EXPECT_EQ(run.status, input.status) << label;
        EXPECT_EQ(run.out, input.out) << label;
        EXPECT_LE(run.most_worker_threads, allowed) << label;
        // Every stage here has work for two threads, so a run on two uses
        // both: the count sees the threads there are.
        if (threads == 2) {
          EXPECT_EQ(run.most_worker_threads, 2) << label;
        }
        EXPECT_GE(run.most_worker_threads, 1) << label;
      }
    }
  }
}
