/*
 * Rewrites a byte stream for a terminal piece by piece, holding back each 0xC2 until the next byte
 * shows whether the two form a control character.
 */
#include "cli/console/terminal_text.h"

#include <cstdio>

namespace {

void append_escape(std::string& text, unsigned byte) {
  // Room for four characters, such as \x1B, and the terminating null.
  char escape[5];
  std::snprintf(escape, sizeof escape, "\\x%02X", byte & 0xFFu);
  text += escape;
}

bool is_c0_or_del(unsigned byte) {
  return (byte < 0x20 && byte != '\n' && byte != '\t') || byte == 0x7F;
}

}  // namespace

std::string escape_controls(const char* bytes, size_t count, escape_state& state, bool end) {
  std::string text;
  text.reserve(count);
  for (size_t i = 0; i < count; ++i) {
    const unsigned byte = static_cast<unsigned char>(bytes[i]);
    if (state.pending_c2) {
      state.pending_c2 = false;
      if (byte >= 0x80 && byte <= 0x9F) {
        append_escape(text, 0xC2);
        append_escape(text, byte);
        continue;
      }
      // The held byte began no C1 character, so it goes out first; the current byte is still
      // examined below, and a second 0xC2 is held in turn.
      text += '\xC2';
    }
    if (byte == 0xC2) {
      state.pending_c2 = true;
    } else if (is_c0_or_del(byte)) {
      append_escape(text, byte);
    } else {
      text += static_cast<char>(byte);
    }
  }
  // No byte can follow now, so a held 0xC2 goes out unescaped.
  if (end && state.pending_c2) {
    state.pending_c2 = false;
    text += '\xC2';
  }
  return text;
}
