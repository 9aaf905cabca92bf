/*
 * Decoding starts only once admission has returned no refusal, and it receives that admission;
 * either failure returns null.
 */
#include "bench/bench_load.h"

#include "cli/console/messages.h"

FIBITMAP* load_image(const input_source& source) {
  const admission admitted = admit_image(source);
  if (admitted.refused != refusal::none) {
    print_refusal(source, admitted);
    return nullptr;
  }
  FIBITMAP* bitmap = load_admitted(source, admitted);
  if (bitmap == nullptr) print_file_not_found(source.path);
  return bitmap;
}
