// The worker's sandbox: what it allows, what ends the worker, and that the
// real program's worker runs in it on every format FreeImage reads.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <grp.h>
#include <sched.h>
#include <sys/stat.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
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

std::string status_field(pid_t process, const std::string& field) {
  std::ifstream status("/proc/" + std::to_string(process) + "/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind(field + ":", 0) == 0) return line.substr(line.find_first_not_of(" \t", field.size() + 1));
  return "";
}

std::string forbidden(const char* call) {
  return std::string("Could not correct \"in.png\": the run made a forbidden system call (") +
         call + ").\n";
}

// Whether this kernel lets a process make a user and mount namespace of its
// own, which the worker's empty root needs.
bool user_namespaces_allowed() {
  const pid_t child = fork();
  if (child == 0) _exit(unshare(CLONE_NEWUSER | CLONE_NEWNS) == 0 ? 0 : 1);
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

const std::string returned = "returned\n";
const std::string failed = "failed\n";

// Runs the probe in `directory` on in.png after the shell commands `setup`
// (limits, standard input), where a crash may leave a core file.
program_run run_probe(const std::string& directory, const std::string& setup,
                      const std::string& call, const std::vector<std::string>& more = {}) {
  std::vector<std::string> command{"/bin/sh", "-c",
                                   "ulimit -c unlimited 2>/dev/null; " + setup +
                                       " exec \"$0\" \"$@\"",
                                   SHADEFIX_SANDBOX_PROBE, call, "in.png"};
  command.insert(command.end(), more.begin(), more.end());
  return run_command(directory, command);
}

void save_probe_input(const temporary_directory& directory) {
  save(make_grey(8, 8, [](unsigned x, unsigned y) { return x * y; }).get(), FIF_PNG,
       directory.file("in.png"));
}

// Every probe's worker ends with status 1: the call's outcome when it came
// back, the call's name when the filter ended the worker. None leaves a
// file behind, a core file included.
TEST(Sandbox, ForbiddenCallsEndTheWorkerAndAllowedOnesReturn) {
  const struct {
    const char* call;
    const char* setup;
    std::string out;
    std::string out_in_sanitizer_builds;  // where the runtimes' exceptions change it
  } cases[] = {
      {"read-input", "", returned, returned},
      {"write-output", "", returned, returned},
      {"thread", "", returned, returned},
      {"stat-descriptor", "", returned, returned},
      // The C library's own reads of files: refused, and it goes on.
      {"trim-thread-heap", "", returned, returned},
      {"mktime", "", returned, returned},
      // Opening or testing a path fails without ending the worker.
      {"create-file", "", failed, failed},
      {"stat-path", "", failed, failed},
      // The path beside a descriptor leads nowhere from the empty root,
      // which sanitizer builds do without (and a kernel may not allow).
      {"stat-path-beside-descriptor", "", user_namespaces_allowed() ? failed : returned, returned},
      // Standard input is /dev/null, whatever the program was given.
      {"read-standard-input", "echo typed |", failed, failed},
      {"write-inherited", "", failed, failed},
      {"write-inherited-above", "", failed, failed},
      {"execve", "", forbidden("execve"), forbidden("execve")},
      {"socket", "", forbidden("socket"), forbidden("socket")},
      {"unlink", "", forbidden("unlink"), forbidden("unlink")},
      {"rename", "", forbidden("rename"), forbidden("rename")},
      {"executable-memory", "", forbidden("mprotect"), forbidden("mprotect")},
      {"executable-mapping", "", forbidden("mmap"), forbidden("mmap")},
      {"signal-other-process", "", forbidden("tgkill"), forbidden("tgkill")},
      {"fork-unwaited", "", forbidden("clone"), forbidden("clone")},
      {"fork", "", forbidden("clone"), forbidden("clone")},
      {"signal-program", "", forbidden("kill"), forbidden("kill")},
      {"x32-call-in-thread", "", forbidden("getpid"), forbidden("getpid")},
      {"open-truncating", "", failed, failed},
      // Limits: none may be raised, and a soft one holds.
      {"raise-core-limit", "", forbidden("prlimit64"), forbidden("prlimit64")},
      {"raise-file-size-limit", "ulimit -S -f 64;", forbidden("prlimit64"),
       forbidden("prlimit64")},
      {"write-mebibyte", "ulimit -S -f 64;", failed, failed},
      {"crash", "", "Could not correct \"in.png\": the run stopped on signal 6 (Aborted).\n",
       "Could not correct \"in.png\": the run stopped on signal 6 (Aborted).\n"},
      // The sanitizer runtimes read /proc and the libraries for their
      // reports, so their builds allow opening files for reading.
      {"open-for-reading", "", failed, returned},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.call);
    temporary_directory directory;
    save_probe_input(directory);
    const program_run run = run_probe(directory.path, c.setup, c.call);
    EXPECT_EQ(run.out, sanitizer_build ? c.out_in_sanitizer_builds : c.out);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(directory_entries(directory.path), std::vector<std::string>{"in.png"});
  }
}

// A user without privilege gets the empty root too: the worker writes its
// namespace's id maps before it gives its /proc files to root by making
// itself non-dumpable. (Run as root only, which can become another user; the
// probe is copied where that user may run it.)
TEST(Sandbox, TheEmptyRootHoldsForAnOrdinaryUser) {
  if (geteuid() != 0 || !user_namespaces_allowed())
    GTEST_SKIP() << "needs root, and a kernel that allows user namespaces";
  if (sanitizer_build) GTEST_SKIP() << "sanitizer builds keep the root";
  temporary_directory directory;
  save_probe_input(directory);
  const std::string probe = directory.file("probe");
  write_file(probe, read_file(SHADEFIX_SANDBOX_PROBE));
  ASSERT_EQ(chmod(probe.c_str(), 0755), 0);
  ASSERT_EQ(chmod(directory.path.c_str(), 0777), 0);
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  const pid_t child = fork();
  if (child == 0) {
    constexpr uid_t nobody = 65534;
    dup2(ends[1], STDOUT_FILENO);
    if (chdir(directory.path.c_str()) != 0 || setgroups(0, nullptr) != 0 ||
        setresgid(nobody, nobody, nobody) != 0 || setresuid(nobody, nobody, nobody) != 0)
      _exit(127);
    execl(probe.c_str(), probe.c_str(), "stat-path-beside-descriptor", "in.png",
          static_cast<char*>(nullptr));
    _exit(127);
  }
  close(ends[1]);
  const std::string out = read_all(ends[0]);
  close(ends[0]);
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_EQ(out, failed);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1);
}

// The worker may have as many threads at once as the run may use, and two
// more: a start past that fails cleanly (it would otherwise go on until the
// machine's process ids ran out), and the run fails, with nothing left,
// whatever the worker makes of it. Every thread starts threads at once
// here, so the count holds for starts under way. For root, whom no process
// limit holds, and for an ordinary user alike (run as `nobody` where the
// test runs as root: the probe is copied where that user may run it). Threads
// that have ended no longer count.
TEST(Sandbox, ThreadsPastTheRunsCapAreRefusedAndFailTheRun) {
  temporary_directory directory;
  save_probe_input(directory);
  const std::string probe = directory.file("probe");
  write_file(probe, read_file(SHADEFIX_SANDBOX_PROBE));
  ASSERT_EQ(chmod(probe.c_str(), 0755), 0);
  ASSERT_EQ(chmod(directory.path.c_str(), 0777), 0);
  const std::vector<std::string> as_nobody{"/usr/bin/setpriv", "--reuid=65534", "--regid=65534",
                                           "--clear-groups"};
  const struct {
    const char* threads;
    bool as_nobody;
    const char* started;
  } cases[] = {{"1", false, "started 2 threads"},
               {"3", false, "started 4 threads"},
               {"3", true, "started 4 threads"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("OMP_NUM_THREADS=") + c.threads + (c.as_nobody ? " as nobody" : ""));
    if (c.as_nobody && geteuid() != 0) continue;  // the other rows are an ordinary user's
    std::vector<std::string> command = c.as_nobody ? as_nobody : std::vector<std::string>{};
    command.insert(command.end(), {probe, "start-threads-until-refused", "in.png"});
    const program_run run =
        run_command(directory.path, command, {std::string("OMP_NUM_THREADS=") + c.threads});
    EXPECT_EQ(run.out, std::string(c.started) + "; the next was refused: " +
                           std::strerror(EAGAIN) +
                           "\nCould not correct \"in.png\": the run started more threads than it "
                           "may.\n");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(directory_entries(directory.path), (std::vector<std::string>{"in.png", "probe"}));
  }
  // Threads that have ended are counted off: a worker on one thread (and
  // two more) may start any number of them one after another.
  const program_run one_by_one = run_command(
      directory.path, {probe, "start-and-end-threads", "in.png"}, {"OMP_NUM_THREADS=1"});
  EXPECT_EQ(one_by_one.out, "started and ended 100 threads\n");
  EXPECT_EQ(one_by_one.status, 1);
}

// The address-space cap may be lifted back to where it started, and no
// further. (AddressSanitizer cannot start under an address-space limit.)
TEST(Sandbox, TheAddressSpaceLimitCannotBeRaisedPastWhereItStarted) {
  if (sanitizer_build) GTEST_SKIP() << "the sanitizer runtime needs all the address space";
  temporary_directory directory;
  save_probe_input(directory);
  EXPECT_EQ(run_probe(directory.path, "ulimit -S -v 4000000;", "raise-address-space").out, failed);
  EXPECT_EQ(run_probe(directory.path, "", "raise-address-space").out, returned);
}

// Past a soft CPU limit the kernel sends SIGXCPU, and only past the hard one
// SIGKILL: the worker keeps the user's hard limit, so such a run ends by
// the soft limit's own signal.
TEST(Sandbox, ASoftCpuLimitBelowTheHardOneEndsTheRunByItsOwnSignal) {
  temporary_directory directory;
  save_probe_input(directory);
  // The time limit only keeps a worker that outlives its CPU limit from
  // running for ever.
  const program_run run = run_probe(directory.path, "ulimit -S -t 1;", "burn-cpu", {"120"});
  EXPECT_EQ(run.out, "Could not correct \"in.png\": the run stopped on signal 24 (CPU time "
                     "limit exceeded).\n");
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(directory_entries(directory.path), std::vector<std::string>{"in.png"});
}

std::string big_endian16(uint16_t value) {
  return {static_cast<char>(value >> 8), static_cast<char>(value)};
}

std::string little_endian32(uint32_t value) {
  std::string bytes;
  for (int shift = 0; shift < 32; shift += 8) bytes.push_back(static_cast<char>(value >> shift));
  return bytes;
}

// Verbatim, one 8-bit channel.
std::string sgi_image(uint16_t width, uint16_t height) {
  std::string header = big_endian16(474) + std::string("\0\x01", 2) + big_endian16(3) +
                       big_endian16(width) + big_endian16(height) + big_endian16(1);
  header += std::string(4, '\0') + std::string("\0\0\0\xff", 4);
  return header + std::string(512 - header.size(), '\0') + std::string(width * height, '\x50');
}

// Uncompressed 32-bit BGRA.
std::string dds_image(uint32_t width, uint32_t height) {
  std::string header = "DDS " + little_endian32(124) + little_endian32(0x100F) +
                       little_endian32(height) + little_endian32(width) +
                       little_endian32(width * 4) + std::string(4 * 13, '\0');
  header += little_endian32(32) + little_endian32(0x41) + little_endian32(0) + little_endian32(32) +
            little_endian32(0x00FF0000) + little_endian32(0x0000FF00) +
            little_endian32(0x000000FF) + little_endian32(0xFF000000) + little_endian32(0x1000);
  header += std::string(128 - header.size(), '\0');
  return header + std::string(size_t{width} * height * 4, '\x60');
}

// A format that FreeImage cannot load a header of alone is loaded under an
// address-space cap; past the load the rest of the run needs its whole
// room again.
TEST(Sandbox, TheLoadsAddressSpaceCapIsLiftedAfterTheLoad) {
  temporary_directory directory;
  save(make_grey(40, 30, [](unsigned x, unsigned y) { return x + y; }).get(), FIF_GIF,
       directory.file("in.gif"));
  write_file(directory.file("in.sgi"), sgi_image(40, 30));
  write_file(directory.file("in.dds"), dds_image(40, 30));
  for (const char* name : {"in.gif", "in.sgi", "in.dds"}) {
    SCOPED_TRACE(name);
    const program_run run =
        run_command(directory.path, {SHADEFIX_SANDBOX_PROBE, "load-then-map-run-memory", name});
    EXPECT_EQ(run.out, returned);
    EXPECT_EQ(run.status, 1);
  }
}

// A result at its format's bound for the largest image a run admits is
// named; one byte more is discarded. (Sparse: a block on the disk.)
TEST(Sandbox, AResultAtItsFormatsBoundIsKeptAndOneBytePastIsNot) {
  for (const char* extension : {"tif", "png", "bmp", "pgm", "tga", "jpg", "xpm", "gif", "ico"}) {
    SCOPED_TRACE(extension);
    temporary_directory directory;
    save_probe_input(directory);
    const std::string name = std::string("out.") + extension;
    const program_run kept = run_probe(directory.path, "", "write-result-at-bound", {"0", name});
    EXPECT_EQ(kept.out, "");
    EXPECT_EQ(kept.status, 0);
    EXPECT_TRUE(file_exists(directory.file(name)));
    std::remove(directory.file(name).c_str());
    const program_run discarded =
        run_probe(directory.path, "", "write-result-past-bound", {"0", name});
    const char* format = FreeImage_GetFormatFromFIF(FreeImage_GetFIFFromFilename(name.c_str()));
    EXPECT_EQ(discarded.out, std::string("Could not correct \"in.png\": the run's result is larger "
                                         "than any ") +
                                 format + " file it could be; it was discarded.\n");
    EXPECT_EQ(discarded.status, 1);
    EXPECT_EQ(directory_entries(directory.path), std::vector<std::string>{"in.png"});
  }
}

// A SIGSYS that another process sends is no call the filter refused: the
// run stopped on a signal, as by any other.
TEST(Sandbox, ASigsysSentFromOutsideIsNoForbiddenCall) {
  temporary_directory directory;
  save_probe_input(directory);
  const std::string out_path = directory.file("out.txt");
  const pid_t program = fork();
  if (program == 0) {
    const int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (out < 0 || chdir(directory.path.c_str()) != 0) _exit(127);
    dup2(out, STDOUT_FILENO);
    // The time limit only keeps a worker that the signal missed from
    // waiting for ever.
    execl(SHADEFIX_SANDBOX_PROBE, SHADEFIX_SANDBOX_PROBE, "spin", "in.png", "120",
          static_cast<char*>(nullptr));
    _exit(127);
  }
  ASSERT_GT(program, 0);
  // The worker spins until it is stopped; the signal goes once its filter,
  // and so its handler of the filter's SIGSYS, is on.
  pid_t worker = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < deadline) {
    worker = first_child_of(program);
    if (worker != 0 && status_field(worker, "Seccomp") == "2") break;
    worker = 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_NE(worker, 0) << "the worker never entered its sandbox";
  ASSERT_EQ(kill(worker, SIGSYS), 0);
  int status = 0;
  ASSERT_EQ(waitpid(program, &status, 0), program);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1);
  EXPECT_EQ(read_file(out_path),
            "Could not correct \"in.png\": the run stopped on signal 31 (Bad system call).\n");
  EXPECT_EQ(directory_entries(directory.path), (std::vector<std::string>{"in.png", "out.txt"}));
}

// Endings the worker has no business making fail the run, with no result.
TEST(Sandbox, ForeignEndingsFailTheRunAndLeaveNothing) {
  const struct {
    const char* call;
    std::vector<std::string> more;
    const char* out;
  } cases[] = {
      {"exit-77", {}, "Could not correct \"in.png\": the run ended with an unexpected status 77.\n"},
      {"write-sparse-result", {},
       "Could not correct \"in.png\": the run's result is larger than any TIFF file it could be; "
       "it was discarded.\n"},
      {"spin", {"0.2"},
       "Could not correct \"in.png\": the run took longer than its time limit of 0.2 s.\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.call);
    temporary_directory directory;
    save_probe_input(directory);
    const auto started = std::chrono::steady_clock::now();
    const program_run run = run_probe(directory.path, "", c.call, c.more);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
    EXPECT_EQ(run.out, c.out);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(directory_entries(directory.path), std::vector<std::string>{"in.png"});
  }
}

// What the worker prints reaches a terminal with its control characters
// escaped, and anything else unchanged.
TEST(Sandbox, ControlCharactersFromTheWorkerAreEscapedOnATerminal) {
  temporary_directory directory;
  save_probe_input(directory);
  EXPECT_EQ(run_probe(directory.path, "", "print-escape").out,
            "\x1b]0;owned\x07\x1b[2Jtext\tend\n");
  int terminal = -1;
  const pid_t probe = forkpty(&terminal, nullptr, nullptr, nullptr);
  ASSERT_GE(probe, 0);
  if (probe == 0) {
    if (chdir(directory.path.c_str()) != 0) _exit(127);
    execl(SHADEFIX_SANDBOX_PROBE, SHADEFIX_SANDBOX_PROBE, "print-escape", "in.png",
          static_cast<char*>(nullptr));
    _exit(127);
  }
  const std::string shown = read_all(terminal);
  close(terminal);
  int status = 0;
  waitpid(probe, &status, 0);
  // The terminal itself turns a line end into a carriage return and one.
  EXPECT_EQ(shown, "\\x1B]0;owned\\x07\\x1B[2Jtext\tend\r\n");
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1);
}

// Standard output and error that are files, as a workflow's log is, get
// only what the worker prints, after what they held: the worker writes
// through pipes, where an offset write or a seek has nowhere to go.
TEST(Sandbox, TheWorkerOnlyAppendsToALogFile) {
  const struct {
    const char* redirection;
    const char* out;  // log.txt's bytes after the run
    const char* err;  // err.txt's, where standard error is a file of its own
  } cases[] = {
      {">log.txt 2>&1", "earlier\nearlier\nfailed\n", nullptr},
      {">log.txt 2>err.txt", "earlier\nfailed\n", "earlier\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.redirection);
    temporary_directory directory;
    save_probe_input(directory);
    const program_run run = run_command(
        directory.path, {"/bin/sh", "-c",
                         std::string("{ echo earlier; echo earlier >&2; exec \"$0\" \"$@\"; } ") +
                             c.redirection,
                         SHADEFIX_SANDBOX_PROBE, "write-standard-streams-at-offsets", "in.png"});
    EXPECT_EQ(run.status, 1);
    for (const auto& [name, wanted] : {std::pair{"log.txt", c.out}, std::pair{"err.txt", c.err}}) {
      if (wanted == nullptr) continue;
      // Its size first: a file made a terabyte long is not read.
      struct stat status {};
      ASSERT_EQ(stat(directory.file(name).c_str(), &status), 0);
      EXPECT_EQ(status.st_size, static_cast<off_t>(std::strlen(wanted))) << name;
      if (status.st_size < 4096) {
        EXPECT_EQ(read_file(directory.file(name)), wanted) << name;
      }
    }
  }
}

// The decoder reads the header that the checks read, though the file's
// header was rewritten in between.
TEST(Sandbox, TheDecoderSeesTheBytesThatWereAdmitted) {
  temporary_directory directory;
  write_file(directory.file("in.png"), "P5\n8 8\n255\n" + std::string(64, '\x40'));
  const program_run run = run_probe(directory.path, "", "rewrite-between-admission-and-decode");
  EXPECT_EQ(run.out, "decoded 8 x 8\n");
  EXPECT_EQ(read_file(directory.file("in.png")).substr(0, 6), "P5\n4 8");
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
