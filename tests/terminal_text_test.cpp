#include "cli/console/terminal_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Pieces as the worker's writes may cut them, and what the terminal shows.
TEST(TerminalText, ControlCharactersAreEscapedAndTheRestPasses) {
  const struct {
    std::vector<std::string> pieces;
    std::string shown;
  } cases[] = {
      {{"plain text\tand a tab\n"}, "plain text\tand a tab\n"},
      {{"\x1b[2J\r\x07\x7f"}, "\\x1B[2J\\x0D\\x07\\x7F"},
      {{std::string("nul\0byte", 8)}, "nul\\x00byte"},
      // UTF-8 passes, C1 controls (here CSI, U+009B) do not.
      {{"caf\xc3\xa9 \xc2\xa0 \xc2\x9b"}, "caf\xc3\xa9 \xc2\xa0 \\xC2\\x9B"},
      {{"a\xc2", "\x9b" "b"}, "a\\xC2\\x9Bb"},
      {{"a\xc2", "\xa9"}, "a\xc2\xa9"},
      {{"end\xc2"}, "end\xc2"},
  };
  for (const auto& c : cases) {
    escape_state state{false};
    std::string shown;
    for (size_t i = 0; i < c.pieces.size(); ++i)
      shown += escape_controls(c.pieces[i].data(), c.pieces[i].size(), state,
                               i + 1 == c.pieces.size());
    EXPECT_EQ(shown, c.shown);
  }
}

}  // namespace
