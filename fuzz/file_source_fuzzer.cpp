// Arbitrary bytes admitted and loaded twice: from memory, and from a file
// through the read-once source. Both must judge the input alike and load
// the same bitmap, and no byte of the file may be read from it twice.
#include <FreeImage.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cli/image_io.h"
#include "correction/correction.h"
#include "testing/same_bitmap.h"

extern "C" const char* __asan_default_options() {
  return "allocator_may_return_null=1:max_allocation_size_mb=2048:detect_leaks=1";
}
extern "C" const char* __ubsan_default_options() { return "halt_on_error=1:print_stacktrace=1"; }

namespace {

int watched = -1;
std::vector<uint8_t> reads_of;  // per byte of the watched file
bool twice = false;

}  // namespace

// Every pread of the process comes here; those of the watched descriptor
// are counted byte by byte.
extern "C" ssize_t pread(int descriptor, void* buffer, size_t count, off_t offset) {
  const auto got = static_cast<ssize_t>(syscall(SYS_pread64, descriptor, buffer, count, offset));
  if (descriptor == watched && got > 0)
    for (ssize_t i = 0; i < got; ++i) {
      const auto at = static_cast<size_t>(offset + i);
      if (at < reads_of.size() && ++reads_of[at] > 1) twice = true;
    }
  return got;
}
extern "C" ssize_t pread64(int descriptor, void* buffer, size_t count, off_t offset) {
  return pread(descriptor, buffer, count, offset);
}

namespace {

std::string name_for(uint8_t choice) {
  const auto format = static_cast<FREE_IMAGE_FORMAT>(choice % FreeImage_GetFIFCount());
  const char* extensions = FreeImage_GetFIFExtensionList(format);
  std::string name = "input.";
  if (extensions != nullptr) name.append(extensions, std::strcspn(extensions, ","));
  return name;
}

std::string directory;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  silence_tiff_diagnostics();
  directory = "/dev/shm/file-source-fuzz-" + std::to_string(getpid());
  mkdir(directory.c_str(), 0700);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const std::string path = directory + "/" + name_for(data[0]);
  const uint8_t* bytes = data + 1;
  const size_t length = size - 1;
  {
    const int out = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (out < 0 || write(out, bytes, length) != static_cast<ssize_t>(length)) std::abort();
    close(out);
  }
  input_source memory = memory_input(bytes, length);
  memory.path = path.c_str();
  input_source file = open_input(path.c_str(), run_kept_cap(run_memory_limit()));
  if (file.kept == nullptr) std::abort();
  watched = file.descriptor;
  reads_of.assign(length, 0);
  twice = false;
  const admission from_memory = admit_image(memory);
  const admission from_file = admit_image(file);
  if (from_memory.refused != from_file.refused || from_memory.format != from_file.format)
    std::abort();
  if (from_file.refused == refusal::none &&
      (!from_file.size_claimed ||
       uint64_t{from_file.width} * from_file.height <= (uint64_t{1} << 20))) {
    for (const readers by : {readers::ours_first, readers::freeimage_only}) {
      FIBITMAP* expected = load_admitted(memory, from_memory, by);
      FIBITMAP* got = load_admitted(file, from_file, by);
      if ((expected == nullptr) != (got == nullptr) ||
          (got != nullptr && bitmap_difference(got, expected) != nullptr))
        std::abort();
      if (expected != nullptr) FreeImage_Unload(expected);
      if (got != nullptr) FreeImage_Unload(got);
      // The second load reads what the first kept; only the first may
      // read the file.
    }
  }
  if (twice) std::abort();
  watched = -1;
  close_input(file);
  unlink(path.c_str());
  return 0;
}
