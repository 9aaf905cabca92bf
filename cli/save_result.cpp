/*
 * Encodes a bitmap into a temporary file beside the output and renames it onto the output only
 * once everything is written, so a failed save leaves an existing output as it was. The encoder
 * reaches the file through four callbacks, whose handle is an output_file on save_result's stack.
 * The write and seek callbacks keep the first error there; save_result reads it after encoding,
 * then adds what flushing, setting the mode and closing report. Once the temporary exists, every
 * failure path unlinks it and prints a message.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "cli/image_io.h"
#include "cli/messages.h"
#include "formats/tiff_writer.h"

namespace {

// The encoder only learns that a write came up short; the reason (a full
// disk, a file size limit) is kept here for the message.
struct output_file {
  FILE* file;
  int write_error;
};

FILE* file_of(fi_handle handle) { return static_cast<output_file*>(handle)->file; }

// Buffered data may reach the file in a later write or seek; either is where
// a failure first shows.
void note_error(output_file* output) {
  // The stream's error flag stays set, so testing write_error keeps a later call from replacing
  // the first cause.
  if (output->write_error == 0 && std::ferror(output->file))
    output->write_error = errno != 0 ? errno : EIO;
}

unsigned DLL_CALLCONV write_file(void* buffer, unsigned size, unsigned count, fi_handle handle) {
  auto* output = static_cast<output_file*>(handle);
  // Cleared so that note_error cannot report an errno left by an earlier call.
  errno = 0;
  const size_t written = std::fwrite(buffer, size, count, output->file);
  note_error(output);
  return static_cast<unsigned>(written);
}

unsigned DLL_CALLCONV read_file(void* buffer, unsigned size, unsigned count, fi_handle handle) {
  return static_cast<unsigned>(std::fread(buffer, size, count, file_of(handle)));
}

int DLL_CALLCONV seek_file(fi_handle handle, long offset, int origin) {
  auto* output = static_cast<output_file*>(handle);
  errno = 0;
  const int moved = std::fseek(output->file, offset, origin);
  if (moved != 0 && output->write_error == 0) output->write_error = errno != 0 ? errno : EIO;
  note_error(output);
  return moved;
}

long DLL_CALLCONV tell_file(fi_handle handle) { return std::ftell(file_of(handle)); }

std::string directory_of(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string base_name_of(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

mode_t ordinary_file_mode() {
  // umask can only be read by setting it, so it is put back at once; a mask of 022 gives mode
  // 0644.
  const mode_t mask = umask(0);
  umask(mask);
  return static_cast<mode_t>(0666 & ~mask);
}

}  // namespace

// For "out/a.tif" and process 42 this is "out/.a.tif.42."; sharing the output's directory keeps
// the final rename within one file system.
std::string temporary_prefix(const char* output_path, long process_id) {
  const std::string path(output_path);
  return directory_of(path) + "." + base_name_of(path) + "." + std::to_string(process_id) + ".";
}

bool save_result(FIBITMAP* bitmap, const char* output_path, bool library_writer) {
  const FREE_IMAGE_FORMAT format = FreeImage_GetFIFFromFilename(output_path);
  if (format == FIF_UNKNOWN) {
    print_save_failed(output_path, "no image format is known for that name");
    return false;
  }

  std::string temporary = temporary_prefix(output_path, static_cast<long>(getpid())) + "XXXXXX";
  // mkstemp replaces the six X's in place, so `temporary` then holds the real name.
  const int descriptor = mkstemp(temporary.data());
  if (descriptor < 0) {
    print_save_failed(output_path, std::strerror(errno));
    return false;
  }
  FILE* file = fdopen(descriptor, "w+b");
  if (file == nullptr) {
    // Saved first, since close and unlink may change errno.
    const int error = errno;
    close(descriptor);
    unlink(temporary.c_str());
    print_save_failed(output_path, std::strerror(error));
    return false;
  }

  FreeImageIO io{read_file, write_file, seek_file, tell_file};
  output_file output{file, 0};
  const bool saved = !library_writer && format == FIF_TIFF && tiff_writer_covers(bitmap)
                         ? save_tiff_fast(bitmap, &io, &output)
                         : FreeImage_SaveToHandle(format, bitmap, &io, &output, 0) != FALSE;
  int error = output.write_error;
  errno = 0;
  if ((std::fflush(file) != 0 || std::ferror(file)) && error == 0) error = errno != 0 ? errno : EIO;
  // mkstemp creates the file readable by its owner alone; the mode must be set before fclose
  // closes the descriptor.
  if (fchmod(descriptor, ordinary_file_mode()) != 0 && error == 0) error = errno;
  if (std::fclose(file) != 0 && error == 0) error = errno;

  if (!saved || error != 0) {
    unlink(temporary.c_str());
    print_save_failed(output_path, error != 0 ? std::strerror(error) : "the image could not be encoded");
    return false;
  }
  if (std::rename(temporary.c_str(), output_path) != 0) {
    error = errno;
    unlink(temporary.c_str());
    print_save_failed(output_path, std::strerror(error));
    return false;
  }
  return true;
}
