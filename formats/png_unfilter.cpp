/*
 * Rebuilds a row of one-byte pixels by adding to each filtered byte a prediction made from bytes
 * already rebuilt, modulo 256. Rows must therefore be undone from the top down, each one's output
 * serving as the next one's `above`. One path has a loop per filter, with SSE2 for running sums
 * where available; the other picks the predictor anew at each byte, and both share the Paeth
 * choice.
 */
#include "formats/png_unfilter.h"

#include <cstdlib>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

uint8_t paeth(uint8_t left, uint8_t above, uint8_t above_left) {
  // Worked in int, since the estimate can be negative or pass 255. For left 10, above 20,
  // above_left 12 it is 18, at distances 8, 2 and 6, so above wins.
  const int estimate = int{left} + int{above} - int{above_left};
  const int to_left = std::abs(estimate - left), to_above = std::abs(estimate - above),
            to_above_left = std::abs(estimate - above_left);
  // The order of these tests settles ties: left first, then above.
  if (to_left <= to_above && to_left <= to_above_left) return left;
  if (to_above <= to_above_left) return above;
  return above_left;
}

// Running byte sums: the Sub filter's inverse, 16 bytes at a time.
void unfilter_sub(const uint8_t* filtered, uint8_t* out, size_t width) {
  size_t i = 0;
  uint8_t left = 0;
#if defined(__SSE2__)
  __m128i carry = _mm_setzero_si128();
  for (; i + 16 <= width; i += 16) {
    __m128i sums = _mm_loadu_si128(reinterpret_cast<const __m128i*>(filtered + i));
    // Each step doubles how many bytes a sum covers: 1,1,1,1 becomes 1,2,2,2 and then 1,2,3,4.
    sums = _mm_add_epi8(sums, _mm_slli_si128(sums, 1));
    sums = _mm_add_epi8(sums, _mm_slli_si128(sums, 2));
    sums = _mm_add_epi8(sums, _mm_slli_si128(sums, 4));
    sums = _mm_add_epi8(sums, _mm_slli_si128(sums, 8));
    sums = _mm_add_epi8(sums, carry);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), sums);
    // The last sum, in every byte, carries into the next 16.
    carry = _mm_shuffle_epi32(_mm_shufflehi_epi16(_mm_unpackhi_epi8(sums, sums), 0xff), 0xff);
  }
  // The bytewise tail goes on from the last vector sum; in a row under 16 bytes, left stays 0.
  if (i > 0) left = out[i - 1];
#endif
  for (; i < width; ++i) left = out[i] = static_cast<uint8_t>(filtered[i] + left);
}

}  // namespace

void unfilter_png_row(uint8_t filter, const uint8_t* filtered, const uint8_t* above, uint8_t* out,
                      size_t width) {
  switch (filter) {
    case 0:
      for (size_t i = 0; i < width; ++i) out[i] = filtered[i];
      return;
    case 1:
      unfilter_sub(filtered, out, width);
      return;
    case 2:
      for (size_t i = 0; i < width; ++i) out[i] = static_cast<uint8_t>(filtered[i] + above[i]);
      return;
    case 3: {
      // Written before the loop, so width must be at least 1.
      uint8_t left = out[0] = static_cast<uint8_t>(filtered[0] + above[0] / 2);
      for (size_t i = 1; i < width; ++i)
        left = out[i] = static_cast<uint8_t>(filtered[i] + ((left + above[i]) >> 1));
      return;
    }
    // Takes 4 and anything larger, so callers must rule out unknown filters first.
    default: {
      // With nothing to the left the Paeth predictor is the byte above.
      uint8_t left = out[0] = static_cast<uint8_t>(filtered[0] + above[0]);
      for (size_t i = 1; i < width; ++i)
        left = out[i] = static_cast<uint8_t>(filtered[i] + paeth(left, above[i], above[i - 1]));
      return;
    }
  }
}

void unfilter_png_row_plainly(uint8_t filter, const uint8_t* filtered, const uint8_t* above,
                              uint8_t* out, size_t width) {
  for (size_t i = 0; i < width; ++i) {
    const uint8_t left = i > 0 ? out[i - 1] : 0, up = above[i], up_left = i > 0 ? above[i - 1] : 0;
    uint8_t predicted = 0;
    switch (filter) {
      case 1: predicted = left; break;
      case 2: predicted = up; break;
      case 3: predicted = static_cast<uint8_t>((int{left} + int{up}) / 2); break;
      case 4: predicted = paeth(left, up, up_left); break;
      default: break;
    }
    out[i] = static_cast<uint8_t>(filtered[i] + predicted);
  }
}
