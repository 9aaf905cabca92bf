// Many real runs of ordinary sizes, several at once, on several thread
// counts: the C library and FreeImage take paths here (a thread's heap
// shrinking, a reader's time conversion) that tiny fixtures never reach,
// and every one of them must end with its result; a 16-bit run's result
// is the straightforward build's.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/run_program.h"
#include "tests/test_images.h"

namespace {

struct soak_run {
  std::vector<std::string> options;
  std::string input;
  std::vector<std::string> correction;
  bool file_size_limited;
  std::string key;  // runs with the same key must write the same bytes
  const char* program = SHADEFIX_PROGRAM;
};

// Shading and grain, so that the encoders and the correction do real work.
bitmap_ptr make_field(unsigned width, unsigned height) {
  return make_grey(width, height, [](unsigned x, unsigned y) {
    // The products wrap at 32 bits and the shift keeps the top five, so grain is 0 to 31 and the
    // pixel at most 60 + 96 + 31 = 187, which fits a byte. At x = 1, y = 0 the grain is 19 and the
    // pixel 80.
    const unsigned grain = (x * 2654435761u ^ y * 40503u) >> 27;
    return static_cast<uint8_t>(60 + (x + y) % 97 + grain);
  });
}

// The same at 16 bits, over most of the range, with grain in the low byte.
bitmap_ptr make_field16(unsigned width, unsigned height) {
  return make_grey16(width, height, [](unsigned x, unsigned y) {
    const unsigned grain = (x * 2654435761u ^ y * 40503u) >> 22;
    return static_cast<uint16_t>(8000 + (x + y) % 997 * 50 + grain);
  });
}

void run_all(const std::vector<soak_run>& runs, const std::string& images, unsigned at_once) {
  std::atomic<size_t> next{0};
  std::mutex results_lock;
  std::map<std::string, std::string> first_result;
  const auto work = [&] {
    for (size_t i = next++; i < runs.size(); i = next++) {
      const soak_run& run = runs[i];
      temporary_directory directory;
      std::vector<std::string> command{"/bin/sh", "-c",
                                       std::string(run.file_size_limited ? "ulimit -f 64; " : "") +
                                           "exec \"$0\" \"$@\"",
                                       run.program};
      command.insert(command.end(), run.options.begin(), run.options.end());
      command.push_back(images + "/" + run.input);
      command.insert(command.end(), run.correction.begin(), run.correction.end());
      const program_run ended = run_command(directory.path, command);
      const std::string trace = ::testing::PrintToString(run.options) + " " + run.input + " " +
                                ::testing::PrintToString(run.correction) +
                                (run.file_size_limited ? " under ulimit -f 64" : "");
      const std::string result = directory.file("filtered.tif");
      std::lock_guard<std::mutex> hold(results_lock);
      if (run.file_size_limited && ended.status == 1) {
        EXPECT_EQ(ended.out, "Could not write \"filtered.tif\": File too large.\n") << trace;
        EXPECT_FALSE(file_exists(result)) << trace;
        continue;
      }
      EXPECT_EQ(ended.status, 0) << trace;
      EXPECT_EQ(ended.out, "") << trace;
      if (!file_exists(result)) {
        ADD_FAILURE() << trace << ": no result";
        continue;
      }
      const std::string bytes = read_file(result);
      const auto [earlier, first] = first_result.emplace(run.key, bytes);
      EXPECT_TRUE(first || earlier->second == bytes) << trace << ": other bytes than before";
    }
  };
  std::vector<std::thread> workers;
  for (unsigned i = 0; i < at_once; ++i) workers.emplace_back(work);
  for (std::thread& worker : workers) worker.join();
}

TEST(Soak, OrdinaryImagesOnEveryThreadCountEndWithTheirResult) {
  temporary_directory images;
  const struct {
    unsigned width, height;
  } sizes[] = {{512, 512}, {600, 400}, {800, 600}, {1024, 768}};
  const struct {
    FREE_IMAGE_FORMAT format;
    const char* extension;
  } formats[] = {{FIF_PNG, ".png"}, {FIF_JPEG, ".jpg"}};
  const std::vector<std::vector<std::string>> modes = {{}, {"1", "3"}};
  std::vector<soak_run> runs;
  for (const auto& size : sizes) {
    const bitmap_ptr field = make_field(size.width, size.height);
    for (const auto& format : formats) {
      const std::string name =
          std::to_string(size.width) + "x" + std::to_string(size.height) + format.extension;
      save(field.get(), format.format, images.file(name));
      for (const auto& mode : modes) {
        std::vector<std::string> correction{"20", "0", "0"};
        correction.insert(correction.end(), mode.begin(), mode.end());
        // The key leaves out the thread count and the limit, so 1, 4 and 16 threads must give
        // identical bytes.
        const std::string key = name + (mode.empty() ? " direct" : " reduced");
        for (const char* threads : {"1", "4", "16"}) {
          for (int repeat = 0; repeat < 10; ++repeat)
            runs.push_back({{"--threads", threads}, name, correction, false, key});
        }
        for (int repeat = 0; repeat < 3; ++repeat) runs.push_back({{}, name, correction, true, key});
      }
    }
  }
  run_all(runs, images.path, 4);
}

// 16-bit PNGs and TIFFs, in direct mode at the background mode and in
// reduced mode at a level, each run once by the straightforward build: every
// run of the program must write its bytes.
TEST(Soak, Ordinary16BitImagesOnEveryThreadCountEndWithTheReferenceResult) {
  temporary_directory images;
  const struct {
    unsigned width, height;
  } sizes[] = {{512, 512}, {600, 400}, {1024, 768}};
  const struct {
    FREE_IMAGE_FORMAT format;
    const char* extension;
  } formats[] = {{FIF_PNG, ".png"}, {FIF_TIFF, ".tif"}};
  const struct {
    std::vector<std::string> options, mode;
    const char* name;
  } modes[] = {{{"--16-bit"}, {}, " direct"},
               {{"--16-bit", "--level", "50000"}, {"1", "3"}, " reduced at 50000"}};
  std::vector<soak_run> runs;
  for (const auto& size : sizes) {
    const bitmap_ptr field = make_field16(size.width, size.height);
    for (const auto& format : formats) {
      const std::string name =
          std::to_string(size.width) + "x" + std::to_string(size.height) + format.extension;
      save(field.get(), format.format, images.file(name));
      for (const auto& mode : modes) {
        std::vector<std::string> correction{"20", "0", "0"};
        correction.insert(correction.end(), mode.mode.begin(), mode.mode.end());
        const std::string key = name + mode.name;
        runs.push_back({mode.options, name, correction, false, key, SHADEFIX_REFERENCE_PROGRAM});
        for (const char* threads : {"1", "4", "16"}) {
          std::vector<std::string> options = mode.options;
          options.insert(options.end(), {"--threads", threads});
          for (int repeat = 0; repeat < 5; ++repeat)
            runs.push_back({options, name, correction, false, key});
        }
        runs.push_back({mode.options, name, correction, true, key});
      }
    }
  }
  run_all(runs, images.path, 4);
}

}  // namespace
