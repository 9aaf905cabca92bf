#include "cli/admission/loading.h"

#include "cli/format_registry/format_table.h"
#include "cli/input/freeimage_io.h"
#include "cli/input/input_byte_source.h"
#include "cli/process/worker_limits.h"
#include "correction/correction.h"

FIBITMAP* load_admitted(const input_source& source, const admission& admitted, readers by) {
  if (by == readers::ours_first)
    if (FIBITMAP* ours = load_with_own_reader(source, admitted)) return ours;
  return load_with_freeimage(source, admitted);
}

FIBITMAP* load_with_own_reader(const input_source& given, const admission& admitted) {
  // Ours read the same admitted (and mended) bytes FreeImage would, in the
  // same sandbox, and take only files on which they give its bitmap.
  const format_row& row = format_row_of(admitted.format);
  FIBITMAP* (*const reader)(const byte_source&) =
      admitted.sixteen_bit && row.own_reader16 != nullptr ? row.own_reader16 : row.own_reader;
  if (reader == nullptr) return nullptr;
  const input_source source = admitted_view(given, admitted);
  return reader(input_byte_source(source));
}

FIBITMAP* load_with_freeimage(const input_source& given, const admission& admitted) {
  const input_source source = admitted_view(given, admitted);
  const format_row& row = format_row_of(admitted.format);
  // Without a header-only pass nothing stops the loader from allocating
  // what the file claims; the cap makes such an allocation fail instead.
  // An 8-bit input is a quarter of its run's memory: half the limit leaves
  // the loader room for its own buffers beside the largest one we accept.
  // (A loader whose bitmap just fits may still fail on an unchecked later
  // allocation: GIF's did, and so GIF is sized beforehand.)
  const bool header_read = row.header_only_load;
  // What the loader reads of the input is kept in room taken on the first
  // read, before the cap (see input_source::kept), so the loader's room is
  // what it was.
  // The cap is lifted however the load ends, by an exception of
  // FreeImage's own too.
  const address_space_cap cap(header_read ? address_space_limit{false, 0}
                                          : cap_address_space(run_memory_limit() / 2));
  freeimage_reader reader = open_freeimage_reader(source);
  FreeImageIO io = freeimage_reader_io();
  FIBITMAP* bitmap = FreeImage_LoadFromHandle(admitted.format, &io, &reader, 0);
  // A loader told of a failed read may still give a bitmap, of what it
  // read before.
  if (reader.read_failed && bitmap != nullptr) {
    FreeImage_Unload(bitmap);
    return nullptr;
  }
  return bitmap;
}
