// Each allocation of a read or a write failed in turn, one run per
// allocation: the readers of our own decline the file (FreeImage reads it
// then) or give their whole bitmap, the load through FreeImage's handle calls
// gives FreeImage's failure or its bitmap with the address-space cap lifted
// again, and the writer says that memory ran out. Nothing thrown reaches a C
// library or the caller, and the sanitizer builds see nothing leaked.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <utility>
#include <string>

#include "allocation_limit.h"
#include "cli/admission/admission.h"
#include "cli/admission/loading.h"
#include "cli/input/input_source.h"
#include "cli/worker.h"
#include "correction/arithmetic.h"
#include "correction/correction.h"
#include "formats/png/png_grey_reader.h"
#include "formats/tiff/tiff_grey_reader.h"
#include "test_images.h"
#include "testing/encoded.h"
#include "testing/same_pixels.h"
#include "threads/thread_split.h"

namespace {

// Strips for several threads, IDATs for several zlib inputs.
bitmap_ptr test_image() {
  return make_grey(700, 300, [](unsigned x, unsigned y) {
    return static_cast<uint8_t>((x * 13 + y * 7 + x * y / 50) % 251);
  });
}

// Runs `step` with its first, second, ... allocation through operator new
// failing, until a run reaches none, and hands each run's result to `check`
// (outside the failing run, which gtest's own allocations must not be
// part of). Returns the runs made.
template <class Step, class Check>
uint64_t fail_each_allocation(const Step& step, const Check& check) {
  for (uint64_t k = 1;; ++k) {
    bool reached = false;
    auto result = [&] {
      const failing_allocation failing(k);
      auto made = step();
      reached = failing.failed();
      return made;
    }();
    check(std::move(result), k);
    if (!reached || ::testing::Test::HasFatalFailure() || k > 100000) return k;
  }
}

struct file_on_disk {
  std::string path;
  file_on_disk(const std::string& name, const std::string& bytes)
      : path(::testing::TempDir() + name) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    std::fwrite(bytes.data(), 1, bytes.size(), file);
    std::fclose(file);
  }
  ~file_on_disk() { std::remove(path.c_str()); }
};

rlim_t address_space_soft_limit() {
  rlimit limit{};
  getrlimit(RLIMIT_AS, &limit);
  return limit.rlim_cur;
}

TEST(FailingAllocation, OurReadersDeclineTheFileOrGiveTheirWholeBitmap) {
  const bitmap_ptr image = test_image();
  const bitmap_ptr image16 = make_grey16(300, 70, [](unsigned x, unsigned y) {
    return static_cast<uint16_t>(x * 213 + y * 1009 + x * y);
  });
  const struct {
    const char* what;
    std::string bytes;
    FIBITMAP* (*read)(const byte_source& source);
    FIBITMAP* expected;
  } cases[] = {
      {"PNG", encoded(image.get(), FIF_PNG),
       [](const byte_source& source) { return png_grey_read(source); }, image.get()},
      {"16-bit PNG", encoded(image16.get(), FIF_PNG),
       [](const byte_source& source) { return png_grey_read(source, png_depths::eight_or_sixteen_bit); },
       image16.get()},
      {"TIFF on 4 threads", encoded(image.get(), FIF_TIFF),
       [](const byte_source& source) { return read_tiff_grey(source, 4); }, image.get()},
  };
  for (const auto& c : cases) {
    ASSERT_FALSE(c.bytes.empty()) << c.what;
    const byte_source source =
        memory_byte_source(reinterpret_cast<const uint8_t*>(c.bytes.data()), c.bytes.size());
    const bitmap_ptr whole(c.read(source));
    ASSERT_NE(whole, nullptr) << c.what;
    ASSERT_EQ(FreeImage_GetImageType(whole.get()), FreeImage_GetImageType(c.expected)) << c.what;
    ASSERT_TRUE(same_pixels(whole.get(), c.expected)) << c.what;
    uint64_t declined = 0;
    const uint64_t runs = fail_each_allocation(
        [&] { return bitmap_ptr(c.read(source)); },
        [&](bitmap_ptr read, uint64_t k) {
          if (read == nullptr)
            ++declined;
          else
            EXPECT_TRUE(same_pixels(read.get(), whole.get())) << c.what << ", allocation " << k;
        });
    EXPECT_GT(runs, 1u) << c.what;
    EXPECT_GT(declined, 0u) << c.what;
  }
}

// A J2K's loader runs under the address-space cap, its handle calls made by
// OpenJPEG; a PNG's are libpng's. Both read a file on disk through the
// handle's buffer. (FreeImage's own allocations through operator new are
// failed too where a loader makes them: GIF's does, and then leaks its
// bitmap, which is FreeImage's to mend.)
TEST(FailingAllocation, FreeImagesLoadFailsOrGivesItsBitmapAndTheCapIsLifted) {
  const bitmap_ptr image = test_image();
  for (const FREE_IMAGE_FORMAT format : {FIF_J2K, FIF_PNG}) {
    const file_on_disk file(std::string("failing_allocation.") + FreeImage_GetFormatFromFIF(format),
                            encoded(image.get(), format));
    // The input is opened and admitted before each load, with memory.
    input_source source{};
    admission admitted{};
    const auto open = [&] {
      source = open_input(file.path.c_str(), run_kept_cap(run_memory_limit()));
      admitted = admit_image(source);
      ASSERT_EQ(admitted.refused, refusal::none) << format;
    };
    open();
    const bitmap_ptr whole(load_with_freeimage(source, admitted));
    close_input(source);
    ASSERT_NE(whole, nullptr) << format;
    open();
    const rlim_t cap_before = address_space_soft_limit();
    uint64_t failed = 0;
    fail_each_allocation(
        [&] { return bitmap_ptr(load_with_freeimage(source, admitted)); },
        [&](bitmap_ptr loaded, uint64_t k) {
          close_input(source);
          if (loaded == nullptr)
            ++failed;
          else
            EXPECT_TRUE(same_pixels(loaded.get(), whole.get())) << format << ", allocation " << k;
          EXPECT_EQ(address_space_soft_limit(), cap_before) << format << ", allocation " << k;
          open();
        });
    close_input(source);
    EXPECT_GT(failed, 0u) << format;
  }
}

TEST(FailingAllocation, TheWriterSaysThatMemoryRanOut) {
  const bitmap_ptr image = test_image();
  set_thread_count(4);
  const std::string path = ::testing::TempDir() + "failing_allocation.tif";
  uint64_t out_of_memory = 0;
  std::FILE* output = nullptr;
  const auto open = [&] {
    output = std::fopen(path.c_str(), "w+");
    ASSERT_NE(output, nullptr);
    ::testing::internal::CaptureStdout();
  };
  open();
  const uint64_t runs = fail_each_allocation(
      [&] {
        const worker_files files{memory_input(nullptr, 0), fileno(output), 0, path.c_str()};
        return save_output(image.get(), FreeImage_GetFIFFromFilename(path.c_str()), files,
                           fast_arithmetic);
      },
      [&](bool saved, uint64_t k) {
        const std::string printed = ::testing::internal::GetCapturedStdout();
        std::fclose(output);
        if (saved) {
          EXPECT_EQ(printed, "") << "allocation " << k;
        } else {
          ++out_of_memory;
          EXPECT_EQ(printed, "Not enough memory to write \"" + path + "\".\n") << "allocation " << k;
        }
        open();
      });
  ::testing::internal::GetCapturedStdout();
  std::fclose(output);
  set_thread_count(0);
  EXPECT_GT(runs, 1u);
  EXPECT_GT(out_of_memory, 0u);
  std::remove(path.c_str());
}

}  // namespace
