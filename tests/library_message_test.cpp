#include <gtest/gtest.h>

#include "cli/messages.h"

namespace {

TEST(LibraryMessage, FramedBlockPrintedVerbatim) {
  testing::internal::CaptureStdout();
  print_library_message(FIF_TIFF, "100% of %s and %n");
  print_library_message(FIF_UNKNOWN, "no format");
  print_library_message(static_cast<FREE_IMAGE_FORMAT>(9999), "");
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "\n*** TIFF Format\n100% of %s and %n ***\n"
            "\n*** (null) Format\nno format ***\n"
            "\n*** (null) Format\n ***\n");
}

}  // namespace
