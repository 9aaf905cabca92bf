// The libraries the program loads start before main, and some of them speak
// on standard error as they do: libgomp (LibRaw's OpenMP, which FreeImage
// brings in) complains there of any OMP_ or GOMP_ variable it cannot parse,
// even for --version, and lists its settings there under OMP_DISPLAY_ENV.
// The program writes nothing to standard error, so it is pointed at
// /dev/null while they start and given back before the program's own code
// runs. A library that cannot parse a variable goes on without it.
//
// The executable's preinit functions run before any shared library's
// initialisers, and its own initialisers after all of theirs: the two
// together bracket the libraries' start without a second exec. Only an
// executable has preinit functions, so this file is the program's alone.
#include <fcntl.h>
#include <unistd.h>

namespace {

int saved_error = -1;

void quiet_standard_error(int, char**, char**) {
  // Standard error left closed stays closed: the program itself takes the
  // number later with a descriptor that fails every write.
  if (fcntl(STDERR_FILENO, F_GETFD) < 0) return;
  const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (null < 0) return;
  saved_error = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
  if (saved_error >= 0) dup2(null, STDERR_FILENO);
  // /dev/null may have taken the number of a closed standard input or
  // output; closed again, it leaves that as the caller left it.
  close(null);
}

__attribute__((constructor(101))) void restore_standard_error() {
  if (saved_error < 0) return;
  dup2(saved_error, STDERR_FILENO);
  close(saved_error);
  saved_error = -1;
}

}  // namespace

__attribute__((section(".preinit_array"), used)) void (*const quiet_library_start)(int, char**,
                                                                                  char**) =
    quiet_standard_error;
