/*
 * Saves into a FreeImage memory stream and copies the bytes out before closing it, because the
 * acquired pointer belongs to the stream.
 */
#include "testing/encoded.h"

std::string encoded(FIBITMAP* bitmap, FREE_IMAGE_FORMAT format, int flags) {
  FIMEMORY* memory = FreeImage_OpenMemory();
  std::string bytes;
  if (FreeImage_SaveToMemory(format, bitmap, memory, flags)) {
    BYTE* data = nullptr;
    DWORD length = 0;
    FreeImage_AcquireMemory(memory, &data, &length);
    bytes.assign(reinterpret_cast<const char*>(data), length);
  }
  FreeImage_CloseMemory(memory);
  return bytes;
}
