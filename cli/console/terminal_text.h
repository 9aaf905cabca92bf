// Text from the worker shown on a terminal: a worker's bytes must not be
// able to drive the terminal (move the cursor, retitle the window, answer
// back), so control characters are shown as escapes there.
#pragma once

#include <cstddef>
#include <string>

// What a cut between two pieces of text left undecided: a lead byte 0xC2
// that may begin a C1 control character.
struct escape_state {
  bool pending_c2;
};

// `bytes` with every control character but line end and tab written as
// \xHH: C0 (0x00-0x1F), DEL, and C1 (U+0080-U+009F, as UTF-8). Everything
// else, other UTF-8 included, passes unchanged. A piece that ends in 0xC2
// keeps it in `state` for the next one; `end` says there is no next one.
std::string escape_controls(const char* bytes, size_t count, escape_state& state, bool end);
