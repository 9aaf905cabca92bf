#include <gtest/gtest.h>

#include "cli/console/messages.h"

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

// A pass whose messages the next one raises again prints none of them, and
// a muted pass inside another leaves the outer one muted.
TEST(LibraryMessage, MutedWhileAGuardLives) {
  testing::internal::CaptureStdout();
  {
    const library_messages_muted outer;
    {
      const library_messages_muted inner;
      print_library_message(FIF_PNG, "inner");
    }
    print_library_message(FIF_PNG, "outer");
  }
  print_library_message(FIF_PNG, "after");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "\n*** PNG Format\nafter ***\n");
}

}  // namespace
