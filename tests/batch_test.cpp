// Runs scripts/shadefix-batch over folders of generated images and checks
// each result against a direct run of the program on the same input.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <chrono>
#include <thread>
#include <string>
#include <vector>

#include "tests/held_run.h"
#include "tests/run_program.h"
#include "tests/test_images.h"

namespace {

const std::string batch_script = SHADEFIX_SOURCE_DIR "/scripts/shadefix-batch";

program_run run_batch(const std::string& directory, const std::vector<std::string>& arguments) {
  std::vector<std::string> command{"/bin/bash", batch_script};
  command.insert(command.end(), arguments.begin(), arguments.end());
  return run_command(directory, command, {"SHADEFIX=" SHADEFIX_PROGRAM});
}

uint8_t gradient(unsigned x, unsigned y) { return static_cast<uint8_t>(30 + 3 * x + 2 * y); }
uint8_t spots(unsigned x, unsigned y) {
  return static_cast<uint8_t>((x % 6 < 2 && y % 5 < 2) ? 60 : 180 - 2 * y);
}

// The bytes a direct run writes for `input` with `arguments` after its name.
std::string direct_result(const std::string& input, const std::vector<std::string>& arguments) {
  temporary_directory directory;
  std::vector<std::string> command{input};
  command.insert(command.end(), arguments.begin(), arguments.end());
  const program_run run = run_program(directory.path, command);
  EXPECT_EQ(run.status, 0) << input << ": " << run.out;
  return read_file(directory.file("filtered.tif"));
}

// The processes of the built program whose working directory is `path`.
std::vector<pid_t> programs_working_in(const std::string& path) {
  const auto target = [](const std::string& link) {
    char buffer[4096];
    const ssize_t length = readlink(link.c_str(), buffer, sizeof(buffer));
    return length > 0 ? std::string(buffer, static_cast<size_t>(length)) : std::string();
  };
  char* real_program = realpath(SHADEFIX_PROGRAM, nullptr);
  char* real_path = realpath(path.c_str(), nullptr);
  const std::string program = real_program != nullptr ? real_program : SHADEFIX_PROGRAM;
  const std::string directory = real_path != nullptr ? real_path : path;
  free(real_program);
  free(real_path);
  std::vector<pid_t> found;
  for (const std::string& entry : directory_entries("/proc")) {
    if (entry.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string proc = "/proc/" + entry;
    if (target(proc + "/exe") == program && target(proc + "/cwd") == directory)
      found.push_back(static_cast<pid_t>(std::stol(entry)));
  }
  return found;
}

// Starts the script in `directory` on in/ into out/, two jobs at a time,
// with the program whose runs of inputs named "held" wait at their hold
// (see tests/held_run.h); everything it prints goes to `out_path`.
pid_t start_held_batch(const std::string& directory, const std::string& out_path) {
  const pid_t batch = fork();
  if (batch == 0) {
    const int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (out < 0 || chdir(directory.c_str()) != 0 || setenv("SHADEFIX", SHADEFIX_HELD_PROGRAM, 1) != 0)
      _exit(127);
    dup2(out, 1);
    dup2(out, 2);
    execl("/bin/bash", "/bin/bash", batch_script.c_str(), "-j", "2", "in", "out", "1000",
          static_cast<char*>(nullptr));
    _exit(127);
  }
  return batch;
}

TEST(Batch, CorrectsEveryGoodFileAndReportsEveryBadOne) {
  temporary_directory directory;
  const std::string in = directory.file("in");
  ASSERT_EQ(mkdir(in.c_str(), 0755), 0);
  // Names with spaces, quotes, a leading dash and shell syntax must reach
  // the program unchanged.
  save(make_grey(40, 30, gradient).get(), FIF_PNG, in + "/cells.png");
  save(make_grey(23, 17, spots).get(), FIF_TIFF, in + "/two words.tif");
  save(make_grey(31, 12, spots).get(), FIF_BMP, in + "/-odd 'q' $(x) & \"y\".bmp");
  save(make_bitmap(4, 4, 24, std::vector<uint8_t>(48, 90)).get(), FIF_PNG, in + "/colour.png");
  write_file(in + "/bad.png", std::string("\x89PNG\r\n\x1a\n", 8) + "cut short");
  // A JPEG cut short is still corrected, after a library message.
  save(make_grey(64, 48, spots).get(), FIF_JPEG, in + "/damaged.jpg");
  const std::string whole_jpeg = read_file(in + "/damaged.jpg");
  write_file(in + "/damaged.jpg", whole_jpeg.substr(0, whole_jpeg.size() / 2));
  const std::vector<std::string> good = {"-odd 'q' $(x) & \"y\"", "cells", "damaged", "two words"};
  const std::vector<std::string> inputs_before = directory_entries(in);

  const std::vector<std::vector<std::string>> argument_sets = {{"5"}, {"2", "1", "2"}};
  for (const std::vector<std::string>& arguments : argument_sets) {
    const std::string out = directory.file("out " + arguments[0]);
    // A time limit the runs keep changes nothing.
    std::vector<std::string> batch_arguments{"-j", "3", "in", out};
    if (arguments.size() > 1) batch_arguments.insert(batch_arguments.begin(), {"--time-limit", "60"});
    batch_arguments.insert(batch_arguments.end(), arguments.begin(), arguments.end());
    const program_run run = run_batch(directory.path, batch_arguments);

    EXPECT_EQ(run.status, 1) << run.out;
    EXPECT_EQ(run.err, "");
    EXPECT_NE(run.out.find("failed: \"bad.png\" (status 1): *** PNG Format Read error: invalid or "
                           "corrupted PNG file *** File \"" + in + "/bad.png\" not found.\n"),
              std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("failed: \"colour.png\" (status 1): Unsupported color mode.\n"),
              std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("corrected with a message: \"damaged.jpg\": *** JPEG Format Premature "
                           "end of JPEG file ***\n"),
              std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("shadefix-batch: 4 of 6 files corrected into \"" + out +
                           "\" (1 with a library message), 2 failed.\n"),
              std::string::npos)
        << run.out;

    // The script fills in the ignored amount and threshold itself.
    std::vector<std::string> direct_arguments{arguments[0], "0", "0"};
    direct_arguments.insert(direct_arguments.end(), arguments.begin() + 1, arguments.end());
    std::vector<std::string> expected_outputs;
    for (const std::string& stem : good) expected_outputs.push_back(stem + ".tif");
    std::sort(expected_outputs.begin(), expected_outputs.end());
    ASSERT_EQ(directory_entries(out), expected_outputs) << "no scratch directory may be left";
    for (const std::string& input : inputs_before) {
      const std::string stem = input.substr(0, input.rfind('.'));
      if (std::find(good.begin(), good.end(), stem) == good.end()) continue;
      EXPECT_EQ(read_file(out + "/" + stem + ".tif"), direct_result(in + "/" + input,
                                                                    direct_arguments))
          << input;
    }
  }
  EXPECT_EQ(directory_entries(in), inputs_before);
}

TEST(Batch, HandsTheTimeLimitToEachRun) {
  temporary_directory directory;
  ASSERT_EQ(mkdir(directory.file("in").c_str(), 0755), 0);
  save(make_grey(2000, 2000, gradient).get(), FIF_PNG, directory.file("in/large.png"));
  const program_run run =
      run_batch(directory.path, {"--time-limit", "0.001", "in", "out", "300"});
  EXPECT_EQ(run.out, "failed: \"large.png\" (status 1): Could not correct \"" +
                         directory.file("in/large.png") +
                         "\": the run took longer than its time limit of 0.001 s.\n"
                         "shadefix-batch: 0 of 1 files corrected into \"out\", 1 failed.\n");
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(directory_entries(directory.file("out")), std::vector<std::string>{});
}

TEST(Batch, LeavesADirectoryInTheResultsWayAlone) {
  temporary_directory directory;
  ASSERT_EQ(mkdir(directory.file("in").c_str(), 0755), 0);
  ASSERT_EQ(mkdir(directory.file("out").c_str(), 0755), 0);
  ASSERT_EQ(mkdir(directory.file("out/a.tif").c_str(), 0755), 0);
  write_file(directory.file("out/a.tif/keep"), "kept");
  save(make_grey(8, 8, gradient).get(), FIF_PNG, directory.file("in/a.png"));
  save(make_grey(8, 8, spots).get(), FIF_PNG, directory.file("in/b.png"));

  const program_run run = run_batch(directory.path, {"in", "out", "3"});
  EXPECT_EQ(run.out,
            "failed: \"a.png\" (status 1): Could not write \"a.tif\": Is a directory.\n"
            "shadefix-batch: 1 of 2 files corrected into \"out\", 1 failed.\n");
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(directory_entries(directory.file("out")), (std::vector<std::string>{"a.tif", "b.tif"}));
  EXPECT_EQ(directory_entries(directory.file("out/a.tif")), std::vector<std::string>{"keep"});
}

TEST(Batch, StopsOnSigtermAndSaysWhatWasDone) {
  temporary_directory directory;
  ASSERT_EQ(mkdir(directory.file("in").c_str(), 0755), 0);
  // The first file is corrected at once; the runs of the others hold (see
  // tests/held_run.h) and end only when stopped, so that when the first
  // result is there the second run is under way and only stopping it ends
  // the batch.
  run_hold hold;
  save(make_grey(60, 40, spots).get(), FIF_PNG, directory.file("in/0.png"));
  save(make_grey(300, 200, [](unsigned x, unsigned y) { return ((x + y) / 16) & 255; }).get(),
       FIF_PNG, directory.file("in/held-1.png"));
  const std::string held_input = read_file(directory.file("in/held-1.png"));
  for (int i = 2; i < 8; ++i)
    write_file(directory.file("in/held-" + std::to_string(i) + ".png"), held_input);
  const std::string out_path = directory.file("batch.out");
  const pid_t batch = start_held_batch(directory.path, out_path);
  ASSERT_GE(batch, 0);
  // Stop it once the first result is there and a held run has come to its
  // hold.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  const auto results = [&] {
    if (!file_exists(directory.file("out"))) return 0l;
    const std::vector<std::string> names = directory_entries(directory.file("out"));
    return std::count_if(names.begin(), names.end(), [](const std::string& n) { return n[0] != '.'; });
  };
  while (results() == 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_TRUE(hold.wait_until_held()) << "no held run came to its hold";
  kill(batch, SIGTERM);
  const auto stopped_at = std::chrono::steady_clock::now();
  int status = 0;
  ASSERT_EQ(waitpid(batch, &status, 0), batch);
  // The script takes well under a second to stop; the bound leaves a loaded
  // machine room while staying far below the hold, which a run the batch
  // waited for would stay in.
  const auto took = std::chrono::steady_clock::now() - stopped_at;
  EXPECT_LT(took, std::chrono::seconds(30));
  EXPECT_EQ(programs_working_in(directory.file("out")), std::vector<pid_t>{})
      << "a run outlived the batch";
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 143);

  // Only the whole result is left, no temporary file, and the summary
  // counts exactly it.
  ASSERT_EQ(directory_entries(directory.file("out")), std::vector<std::string>{"0.tif"});
  EXPECT_EQ(read_file(directory.file("out/0.tif")),
            direct_result(directory.file("in/0.png"), {"1000", "0", "0"}));
  EXPECT_EQ(read_file(out_path),
            "shadefix-batch: stopped by SIGTERM: 1 of 8 files corrected into \"out\", 0 failed, "
            "7 not done.\n");
  // A run that outlived the batch would go on from its hold and name its
  // result.
  hold.release();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(directory_entries(directory.file("out")), std::vector<std::string>{"0.tif"})
      << "a run outlived the batch";
}

// Stopped after one input has failed, in a folder that already holds a
// result for every input: only the results this batch made are counted as
// corrected, the failure as failed, and the rest (stopped runs that left the
// old results as they were) as not done.
TEST(Batch, StoppedOverOldResultsCountsOnlyWhatItDid) {
  temporary_directory directory;
  ASSERT_EQ(mkdir(directory.file("in").c_str(), 0755), 0);
  ASSERT_EQ(mkdir(directory.file("out").c_str(), 0755), 0);
  save(make_grey(60, 40, spots).get(), FIF_PNG, directory.file("in/a.png"));
  write_file(directory.file("in/b.png"), std::string("\x89PNG\r\n\x1a\n", 8) + "cut short");
  // The runs of c to f hold (see tests/held_run.h) until the batch stops.
  run_hold hold;
  save(make_grey(300, 200, [](unsigned x, unsigned y) { return ((x + y) / 16) & 255; }).get(),
       FIF_PNG, directory.file("in/c-held.png"));
  const std::string held_input = read_file(directory.file("in/c-held.png"));
  for (const char* name : {"d", "e", "f"})
    write_file(directory.file("in/" + std::string(name) + "-held.png"), held_input);
  for (const char* name : {"a", "b", "c-held", "d-held", "e-held", "f-held"})
    write_file(directory.file("out/" + std::string(name) + ".tif"), "old");

  const std::string out_path = directory.file("batch.out");
  const pid_t batch = start_held_batch(directory.path, out_path);
  ASSERT_GE(batch, 0);
  // Once a and b are done, the two jobs running are held ones.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while ((read_file(out_path).find("failed: \"b.png\"") == std::string::npos ||
          read_file(directory.file("out/a.tif")) == "old") &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_TRUE(hold.wait_until_held(2)) << "the two held runs never came to their hold";
  kill(batch, SIGTERM);
  int status = 0;
  ASSERT_EQ(waitpid(batch, &status, 0), batch);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 143);
  EXPECT_EQ(read_file(directory.file("out/a.tif")),
            direct_result(directory.file("in/a.png"), {"1000", "0", "0"}));
  for (const char* name : {"b", "c-held", "d-held", "e-held", "f-held"})
    EXPECT_EQ(read_file(directory.file("out/" + std::string(name) + ".tif")), "old") << name;
  const std::string report = read_file(out_path);
  EXPECT_NE(report.find("failed: \"b.png\" (status 1): "), std::string::npos) << report;
  EXPECT_NE(report.find("shadefix-batch: stopped by SIGTERM: 1 of 6 files corrected into \"out\", "
                        "1 failed, 4 not done.\n"),
            std::string::npos)
      << report;
}
const std::string usage =
    "Usage : shadefix-batch [-j jobs] [--time-limit seconds] <input_dir> <output_dir> <radius> "
    "[<rescale_mode> [<rescale_ratio>]]\n";

TEST(Batch, RefusesBeforeAnyWork) {
  struct refusal {
    const char* name;
    std::vector<std::string> inputs;
    std::vector<std::string> arguments;
    std::string out;
    int status;
  };
  const std::vector<refusal> refusals = {
      {"too few arguments", {"a.png"}, {"in", "out"},
       usage, 2},
      {"a time limit of nothing", {"a.png"}, {"--time-limit", "0", "in", "out", "5"}, usage, 2},
      {"a time limit that is no number", {"a.png"}, {"--time-limit", "1e3", "in", "out", "5"},
       usage, 2},
      {"missing input folder", {}, {"nowhere", "out", "5"},
       "shadefix-batch: the input folder \"nowhere\" cannot be read.\n", 1},
      {"output into the input folder", {"a.png"}, {"in", "in/.", "5"},
       "shadefix-batch: the output folder must not be the input folder, whose files the "
       "results would replace.\n",
       1},
      {"two inputs for one result", {"a.png", "a.tif", "b.png"}, {"in", "out", "5"},
       "shadefix-batch: \"a.png\" and \"a.tif\" would both be written to \"a.tif\".\n", 1},
  };
  for (const refusal& r : refusals) {
    temporary_directory directory;
    if (!r.inputs.empty()) {
      ASSERT_EQ(mkdir(directory.file("in").c_str(), 0755), 0);
    }
    for (const std::string& input : r.inputs)
      save(make_grey(8, 8, gradient).get(), FIF_PNG, directory.file("in/" + input));
    const program_run run = run_batch(directory.path, r.arguments);
    EXPECT_EQ(run.out, r.out) << r.name;
    EXPECT_EQ(run.status, r.status) << r.name;
    EXPECT_EQ(run.err, "") << r.name;
    if (!r.inputs.empty()) {
      EXPECT_EQ(directory_entries(directory.file("in")), r.inputs) << r.name;
    }
    if (file_exists(directory.file("out"))) {
      EXPECT_EQ(directory_entries(directory.file("out")), std::vector<std::string>{}) << r.name;
    }
  }
}

}  // namespace
