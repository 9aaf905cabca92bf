// The worker's sandbox: what it allows, what ends the worker, and that the
// real program's worker runs in it on every format FreeImage reads.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "tests/run_program.h"
#include "tests/test_images.h"

namespace {

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
constexpr bool sanitizer_build = true;
#else
constexpr bool sanitizer_build = false;
#endif

std::string forbidden(const char* call) {
  return std::string("Could not correct \"in.png\": the run made a forbidden system call (") +
         call + ").\n";
}

// The probe's worker exits with 3 when its call returned and 4 when the call
// failed without ending it; a forbidden call ends it with status 1 and the
// call's name.
TEST(Sandbox, ForbiddenCallsEndTheWorkerAndAllowedOnesReturn) {
  const struct {
    const char* call;
    int status;
    const char* forbidden_call;
  } cases[] = {
      {"read-input", 3, nullptr},
      {"write-output", 3, nullptr},
      {"thread", 3, nullptr},
      {"stat-descriptor", 3, nullptr},
      // The C library's own reads of files: refused, and it goes on.
      {"trim-thread-heap", 3, nullptr},
      {"mktime", 3, nullptr},
      // Opening or testing a path fails without ending the worker.
      {"create-file", 4, nullptr},
      {"stat-path", 4, nullptr},
      {"execve", 1, "execve"},
      {"socket", 1, "socket"},
      {"unlink", 1, "unlink"},
      {"rename", 1, "rename"},
      {"executable-memory", 1, "mprotect"},
      // The sanitizer runtimes read /proc, and stop and signal threads
      // through a helper process for their leak check, so their builds
      // allow reading files, new processes and signals, and keep every
      // descriptor.
      {"open-for-reading", sanitizer_build ? 3 : 4, nullptr},
      {"fork", sanitizer_build ? 3 : 1, sanitizer_build ? nullptr : "clone"},
      {"signal-program", sanitizer_build ? 3 : 1, sanitizer_build ? nullptr : "kill"},
      {"write-inherited", sanitizer_build ? 3 : 4, nullptr},
      {"write-inherited-above", sanitizer_build ? 3 : 4, nullptr},
      {"executable-mapping", 1, "mmap"},
      {"signal-other-process", 1, "tgkill"},
      {"fork-unwaited", sanitizer_build ? 3 : 1, sanitizer_build ? nullptr : "clone"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.call);
    temporary_directory directory;
    save(make_grey(8, 8, [](unsigned x, unsigned y) { return x * y; }).get(), FIF_PNG,
         directory.file("in.png"));
    const program_run run =
        run_command(directory.path, {SHADEFIX_SANDBOX_PROBE, c.call, "in.png"});
    EXPECT_EQ(run.out, c.forbidden_call != nullptr ? forbidden(c.forbidden_call) : "");
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(directory_entries(directory.path), std::vector<std::string>{"in.png"});
  }
}

std::string status_field(pid_t process, const std::string& field) {
  std::ifstream status("/proc/" + std::to_string(process) + "/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind(field + ":", 0) == 0) return line.substr(line.find_first_not_of(" \t", field.size() + 1));
  return "";
}

pid_t first_child_of(pid_t parent) {
  std::ifstream children("/proc/" + std::to_string(parent) + "/task/" + std::to_string(parent) +
                         "/children");
  pid_t child = 0;
  children >> child;
  return child;
}

TEST(Sandbox, TheProgramsWorkerRunsUnderTheFilter) {
  temporary_directory directory;
  save(make_grey(2000, 2000, [](unsigned x, unsigned y) { return (x ^ y) & 255; }).get(), FIF_PNG,
       directory.file("big.png"));
  const pid_t program = fork();
  if (program == 0) {
    if (chdir(directory.path.c_str()) != 0) _exit(127);
    execl(SHADEFIX_PROGRAM, SHADEFIX_PROGRAM, "big.png", "300", "1", "1",
          static_cast<char*>(nullptr));
    _exit(127);
  }
  ASSERT_GT(program, 0);
  std::string seccomp, no_new_privs;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (seccomp != "2" && std::chrono::steady_clock::now() < deadline) {
    if (const pid_t worker = first_child_of(program)) {
      seccomp = status_field(worker, "Seccomp");
      no_new_privs = status_field(worker, "NoNewPrivs");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  kill(program, SIGTERM);
  waitpid(program, nullptr, 0);
  EXPECT_EQ(seccomp, "2");
  EXPECT_EQ(no_new_privs, "1");
}

// One small image in every format FreeImage both writes and reads, 8-bit
// grey where the format holds it and colour otherwise, through the whole
// run in both modes: each ends in a result or a message, never in the
// filter's signal.
TEST(Sandbox, EveryFormatRunsThroughTheSandbox) {
  temporary_directory directory;
  int formats = 0;
  for (int f = 0; f < FreeImage_GetFIFCount(); ++f) {
    const auto format = static_cast<FREE_IMAGE_FORMAT>(f);
    if (!FreeImage_FIFSupportsWriting(format) || !FreeImage_FIFSupportsReading(format)) continue;
    // Debian's JPEG XR encoder copies between overlapping buffers, which
    // AddressSanitizer reports in this test's own save.
    if (sanitizer_build && format == FIF_JXR) continue;
    const bool grey = FreeImage_FIFSupportsExportBPP(format, 8);
    bitmap_ptr image = make_grey(64, 48, [](unsigned x, unsigned y) { return 40 + x + 2 * y; });
    if (!grey) image.reset(FreeImage_ConvertTo24Bits(image.get()));
    const std::string extensions = FreeImage_GetFIFExtensionList(format);
    const std::string name = "image." + extensions.substr(0, extensions.find(','));
    bool saved = false;
    {
#if defined(__SANITIZE_ADDRESS__)
      // Some of FreeImage's encoders leak a little on every save.
      const __lsan::ScopedDisabler encoders_leak;
#endif
      saved = FreeImage_Save(format, image.get(), directory.file(name).c_str(), 0) != FALSE;
    }
    if (!saved) continue;
    ++formats;
    for (const std::vector<std::string>& mode : {std::vector<std::string>{}, {"1", "2"}}) {
      std::vector<std::string> arguments{name, "3", "1", "1"};
      arguments.insert(arguments.end(), mode.begin(), mode.end());
      const program_run run = run_program(directory.path, arguments);
      SCOPED_TRACE(name + (mode.empty() ? " direct" : " reduced") + ": " + run.out);
      EXPECT_EQ(run.out.find("the run stopped on signal"), std::string::npos);
      EXPECT_TRUE(run.status == 0 || run.status == 1);
      EXPECT_EQ(run.err, "");
    }
    std::remove(directory.file(name).c_str());
    std::remove(directory.file("filtered.tif").c_str());
  }
  EXPECT_GE(formats, 15);
}

}  // namespace
