#include "cli/admission/library_messages.h"

#include <tiffio.h>

// The system libtiff prints its warnings (dozens of "unknown tag" lines for
// ordinary files) and errors on standard error by default; FreeImage reports
// what matters through its own message handler.
void silence_tiff_diagnostics() {
  TIFFSetWarningHandler(nullptr);
  TIFFSetErrorHandler(nullptr);
}
