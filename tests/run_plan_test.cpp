// Where direct mode's background is allocated: beside or after the load, in
// the claimed image's type, for the depths the run corrects; by the blur
// for the rest.
#include <gtest/gtest.h>

#include <string>

#include "cli/image_io.h"
#include "cli/run_plan.h"
#include "correction/correction.h"
#include "testing/encoded.h"
#include "tests/test_images.h"
#include "threads/thread_split.h"

namespace {

command_line direct_mode(bool sixteen_bit) {
  command_line command{};
  command.rescale_mode = 0;
  command.sixteen_bit = sixteen_bit;
  return command;
}

TEST(RunPlan, PreparesABackgroundOfTheClaimedTypeForEachDepthTheRunCorrects) {
  const thread_count_scope threads(4);
  const bitmap_ptr grey = make_grey(64, 48, [](unsigned x, unsigned y) { return static_cast<uint8_t>(x + y); });
  const bitmap_ptr grey16 =
      make_grey16(64, 48, [](unsigned x, unsigned y) { return static_cast<uint16_t>(x * 900 + y); });
  const struct {
    const char* name;
    std::string bytes;
    bool sixteen_bit;
    background_place place;
    FREE_IMAGE_TYPE type;
  } cases[] = {
      // Our PNG reader comes first: the background waits for the load.
      {"8-bit PNG", encoded(grey.get(), FIF_PNG), false, background_place::after_the_load, FIT_BITMAP},
      {"8-bit PNG, --16-bit", encoded(grey.get(), FIF_PNG), true, background_place::after_the_load, FIT_BITMAP},
      {"16-bit PNG, --16-bit", encoded(grey16.get(), FIF_PNG), true, background_place::after_the_load, FIT_UINT16},
      // FreeImage's reader alone: beside it.
      {"8-bit PGM", encoded(grey.get(), FIF_PGMRAW), false, background_place::beside_the_load, FIT_BITMAP},
      {"16-bit PGM, --16-bit", encoded(grey16.get(), FIF_PGMRAW), true, background_place::beside_the_load, FIT_UINT16},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const input_source source = memory_input(reinterpret_cast<const uint8_t*>(c.bytes.data()), c.bytes.size());
    const admission admitted = admit_image(source, c.sixteen_bit);
    ASSERT_EQ(admitted.refused, refusal::none);
    const run_plan plan = plan_run(admitted, direct_mode(c.sixteen_bit), fast_arithmetic);
    EXPECT_EQ(plan.background, c.place);
    EXPECT_EQ(plan.background_type, c.type);
  }
  // Without --16-bit a 16-bit image is refused by the correction: nothing
  // is prepared for it.
  const std::string png16 = encoded(grey16.get(), FIF_PNG);
  const input_source source = memory_input(reinterpret_cast<const uint8_t*>(png16.data()), png16.size());
  const admission admitted = admit_image(source, false);
  ASSERT_EQ(admitted.refused, refusal::none);
  EXPECT_EQ(plan_run(admitted, direct_mode(false), fast_arithmetic).background,
            background_place::by_the_blur);
}

}  // namespace
