// A program for the tests alone: shadefix itself, whose worker, for an input
// whose name holds "held", stops once it has encoded the whole TIFF result
// (its last MiB may still wait in the output's buffer) and waits there until
// the test lets it go on. A run the tests need to be long is then long on
// any machine, however fast, and a test can tell when it has come that far:
// a kill at any moment lands in a run that has not ended.
//
// The test passes a memory file's descriptor in SHADEFIX_HOLD_FD; its first
// page is shared with every run started with it (see tests/held_run.h).
// Without it the program is shadefix and nothing is held.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "cli/run.h"
#include "tests/held_run.h"

namespace {

hold_page* page = nullptr;
correction_arithmetic held_arithmetic;

// Long enough for any test to decide what to do with the run, short enough
// that a failed test leaves no worker behind for long.
constexpr int longest_hold_seconds = 120;

void hold() {
  page->held.fetch_add(1);
  for (int waited_ms = 0; page->released.load() == 0 && waited_ms < longest_hold_seconds * 1000;
       ++waited_ms) {
    const timespec pause{0, 1000000};
    nanosleep(&pause, nullptr);
  }
}

tiff_save save_tiff_then_hold(FIBITMAP* bitmap, FreeImageIO* io, fi_handle handle) {
  const tiff_save saved = fast_arithmetic.save_tiff(bitmap, io, handle);
  hold();
  return saved;
}

// The input is the first word that is neither an option nor an option's
// value; a name with "held" in it asks for the hold.
bool input_asks_for_hold(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const char* word = argv[i];
    if (std::strcmp(word, "--") == 0) return i + 1 < argc && std::strstr(argv[i + 1], "held");
    if (std::strcmp(word, "-o") == 0 || std::strcmp(word, "--output") == 0 ||
        std::strcmp(word, "--threads") == 0 || std::strcmp(word, "--time-limit") == 0) {
      ++i;
      continue;
    }
    if (word[0] == '-' && word[1] != '\0') continue;
    return std::strstr(word, "held") != nullptr;
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  held_arithmetic = fast_arithmetic;
  if (const char* descriptor = std::getenv(hold_descriptor_variable)) {
    const int file = std::atoi(descriptor);
    void* shared = mmap(nullptr, sizeof(hold_page), PROT_READ | PROT_WRITE, MAP_SHARED, file, 0);
    if (shared == MAP_FAILED) {
      std::perror("shadefix_held_run: the hold page");
      return 127;
    }
    // The worker must hold no descriptor that shadefix's would not.
    close(file);
    page = static_cast<hold_page*>(shared);
    if (input_asks_for_hold(argc, argv)) held_arithmetic.save_tiff = save_tiff_then_hold;
  }
  const int status = run_shadefix(argc, argv, held_arithmetic);
  std::fflush(stdout);
  return status;
}
