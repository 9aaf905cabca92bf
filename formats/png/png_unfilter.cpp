/*
 * Turns filtered PNG rows back into pixel bytes by adding to each filtered byte a prediction made
 * from bytes already restored: the one to the left, the one above and the one up-left. Nothing is
 * kept between calls, so a caller must go down the picture and pass the previous restored row as
 * `above`. The single-row functions switch on the filter once per row, while the pair functions
 * look up a loop compiled for their two filters and restore both rows in one pass. Two-byte pixels
 * have parallel versions in which "left" is two bytes back, and the plain versions reach the same
 * bytes by one uniform loop. Sums are cut to a byte, since PNG filters work modulo 256.
 */
#include "formats/png/png_unfilter.h"

#include <array>
#include <cstdlib>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// Picks the neighbour nearest to left + above - above_left, ties going to left, then above, as PNG
// requires. The estimate can run from -255 to 510, so it is kept in an int. With left 10, above 20
// and above_left 12 the estimate is 18, the distances are 8, 2 and 6, and the result is 20.
uint8_t paeth(uint8_t left, uint8_t above, uint8_t above_left) {
  const int estimate = int{left} + int{above} - int{above_left};
  const int to_left = std::abs(estimate - left), to_above = std::abs(estimate - above),
            to_above_left = std::abs(estimate - above_left);
  if (to_left <= to_above && to_left <= to_above_left) return left;
  if (to_above <= to_above_left) return above;
  return above_left;
}

// The same choice without branches: the low bytes of 16-bit samples are
// noise to a branch predictor.
uint8_t paeth_by_selection(uint8_t left, uint8_t above, uint8_t above_left) {
  // The estimate cancels out of each distance: estimate - left is above - above_left, and estimate
  // - above is left - above_left. For 10, 20 and 12 this gives 8, 2 and 6, just as paeth finds.
  const int to_left = std::abs(int{above} - int{above_left});
  const int to_above = std::abs(int{left} - int{above_left});
  const int to_above_left = std::abs(int{left} + int{above} - 2 * int{above_left});
  // Settling above against above_left first and left last keeps the tie order of paeth; both tests
  // must stay `<=`.
  const uint8_t not_left = to_above <= to_above_left ? above : above_left;
  return to_left <= to_above && to_left <= to_above_left ? left : not_left;
}

// Running byte sums: the Sub filter's inverse, 16 bytes at a time.
void unfilter_sub(const uint8_t* filtered, uint8_t* out, size_t width) {
  size_t i = 0;
  uint8_t left = 0;
#if defined(__SSE2__)
  __m128i carry = _mm_setzero_si128();
  for (; i + 16 <= width; i += 16) {
    __m128i sums = _mm_loadu_si128(reinterpret_cast<const __m128i*>(filtered + i));
    // Each step adds the sums so far to a copy shifted towards higher bytes, doubling the span
    // covered: 1, 1, 1, 1 becomes 1, 2, 2, 2 and then 1, 2, 3, 4. After shifts of 1, 2, 4 and 8
    // every byte holds the sum of itself and all before it in the block.
    sums = _mm_add_epi8(sums, _mm_slli_si128(sums, 1));
    sums = _mm_add_epi8(sums, _mm_slli_si128(sums, 2));
    sums = _mm_add_epi8(sums, _mm_slli_si128(sums, 4));
    sums = _mm_add_epi8(sums, _mm_slli_si128(sums, 8));
    sums = _mm_add_epi8(sums, carry);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), sums);
    // The last sum, in every byte, carries into the next 16.
    carry = _mm_shuffle_epi32(_mm_shufflehi_epi16(_mm_unpackhi_epi8(sums, sums), 0xff), 0xff);
  }
  // The tail goes on from the last byte the vector loop wrote; a row shorter than 16 bytes never
  // entered that loop and starts from 0.
  if (i > 0) left = out[i - 1];
#endif
  for (; i < width; ++i) left = out[i] = static_cast<uint8_t>(filtered[i] + left);
}

// The same for two-byte pixels: byte sums two apart, the even and the odd
// bytes each a running sum of their own.
void unfilter_sub16(const uint8_t* filtered, uint8_t* out, size_t size) {
  size_t i = 0;
#if defined(__SSE2__)
  __m128i carry = _mm_setzero_si128();
  for (; i + 16 <= size; i += 16) {
    __m128i sums = _mm_loadu_si128(reinterpret_cast<const __m128i*>(filtered + i));
    // Shifts begin at 2, so even and odd bytes never mix, and three steps cover the eight pixels.
    // The additions stay bytewise because a low byte's overflow must not reach its high byte.
    sums = _mm_add_epi8(sums, _mm_slli_si128(sums, 2));
    sums = _mm_add_epi8(sums, _mm_slli_si128(sums, 4));
    sums = _mm_add_epi8(sums, _mm_slli_si128(sums, 8));
    sums = _mm_add_epi8(sums, carry);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), sums);
    // The last pixel's two sums, in every pixel, carry into the next 16.
    carry = _mm_shuffle_epi32(_mm_shufflehi_epi16(sums, 0xff), 0xff);
  }
#endif
  // Reading `out` back also picks up the vector loop's last pixel, so the tail needs no carry of
  // its own.
  for (; i < size; ++i) out[i] = static_cast<uint8_t>(filtered[i] + (i >= 2 ? out[i - 2] : 0));
}

// The filter is a template argument, so the choice is made at compile time and costs nothing per
// byte. The Average sum is formed in int: 255 and 255 give 255, where a byte sum would have
// wrapped.
template <int filter>
uint8_t predicted(uint8_t left, uint8_t up, uint8_t up_left) {
  if constexpr (filter == 1) return left;
  if constexpr (filter == 2) return up;
  if constexpr (filter == 3) return static_cast<uint8_t>((left + up) >> 1);
  if constexpr (filter == 4) return paeth(left, up, up_left);
  return 0;
}

// Differs from `predicted` only for Paeth, where it takes the branch-free form; the result is the
// same.
template <int filter>
uint8_t predicted16(uint8_t left, uint8_t up, uint8_t up_left) {
  if constexpr (filter == 4) return paeth_by_selection(left, up, up_left);
  return predicted<filter>(left, up, up_left);
}

// Bytes left of a row count as zeros, so the first byte needs no case of
// its own.
template <int filter0, int filter1>
void unfilter_pair(const uint8_t* filtered0, const uint8_t* filtered1, const uint8_t* above,
                   uint8_t* out0, uint8_t* out1, size_t width) {
  uint8_t left0 = 0, up_left0 = 0, left1 = 0, up_left1 = 0;
  for (size_t i = 0; i < width; ++i) {
    const uint8_t up0 = above[i];
    const uint8_t value0 = static_cast<uint8_t>(filtered0[i] + predicted<filter0>(left0, up0, up_left0));
    // The byte just restored in the first row is the "up" of the second, and the one before it is
    // its "up-left", so the second row can advance in the same step.
    const uint8_t value1 = static_cast<uint8_t>(filtered1[i] + predicted<filter1>(left1, value0, up_left1));
    out0[i] = value0;
    out1[i] = value1;
    left0 = value0;
    up_left0 = up0;
    left1 = value1;
    up_left1 = value0;
  }
}

// The same for two-byte pixels: four chains, the even and the odd bytes of
// each row. `out1` may be `above` itself: each pixel above is read before
// the pixel below it is written, and the one up-left of it is kept.
template <int filter0, int filter1>
void unfilter_pair16(const uint8_t* filtered0, const uint8_t* filtered1, const uint8_t* above,
                     uint8_t* out0, uint8_t* out1, size_t size) {
  uint8_t high0 = 0, low0 = 0, up_left_high0 = 0, up_left_low0 = 0;
  uint8_t high1 = 0, low1 = 0, up_left_high1 = 0, up_left_low1 = 0;
  // Steps by whole pixels, so `size` must be even for the row's last byte to be written.
  for (size_t i = 0; i + 1 < size; i += 2) {
    const uint8_t up_high = above[i], up_low = above[i + 1];
    const auto value_high0 =
        static_cast<uint8_t>(filtered0[i] + predicted16<filter0>(high0, up_high, up_left_high0));
    const auto value_low0 =
        static_cast<uint8_t>(filtered0[i + 1] + predicted16<filter0>(low0, up_low, up_left_low0));
    const auto value_high1 =
        static_cast<uint8_t>(filtered1[i] + predicted16<filter1>(high1, value_high0, up_left_high1));
    const auto value_low1 =
        static_cast<uint8_t>(filtered1[i + 1] + predicted16<filter1>(low1, value_low0, up_left_low1));
    out0[i] = value_high0, out0[i + 1] = value_low0;
    out1[i] = value_high1, out1[i + 1] = value_low1;
    high0 = value_high0, low0 = value_low0, up_left_high0 = up_high, up_left_low0 = up_low;
    high1 = value_high1, low1 = value_low1, up_left_high1 = value_high0, up_left_low1 = value_low0;
  }
}

using pair_function = void (*)(const uint8_t*, const uint8_t*, const uint8_t*, uint8_t*, uint8_t*, size_t);

// One line of the table: the first row's filter is fixed and the index is the second row's, so the
// entries must stay in filter order.
template <int filter0>
constexpr std::array<pair_function, 5> pairs_after() {
  return {unfilter_pair<filter0, 0>, unfilter_pair<filter0, 1>, unfilter_pair<filter0, 2>,
          unfilter_pair<filter0, 3>, unfilter_pair<filter0, 4>};
}

// Indexed by the first row's filter, then the second's.
constexpr std::array<std::array<pair_function, 5>, 5> pair_functions = {
    pairs_after<0>(), pairs_after<1>(), pairs_after<2>(), pairs_after<3>(), pairs_after<4>()};

template <int filter0>
constexpr std::array<pair_function, 5> pairs16_after() {
  return {unfilter_pair16<filter0, 0>, unfilter_pair16<filter0, 1>, unfilter_pair16<filter0, 2>,
          unfilter_pair16<filter0, 3>, unfilter_pair16<filter0, 4>};
}

constexpr std::array<std::array<pair_function, 5>, 5> pair16_functions = {
    pairs16_after<0>(), pairs16_after<1>(), pairs16_after<2>(), pairs16_after<3>(),
    pairs16_after<4>()};

}  // namespace

void unfilter_png_row_pair(uint8_t filter0, const uint8_t* filtered0, uint8_t filter1,
                           const uint8_t* filtered1, const uint8_t* above, uint8_t* out0,
                           uint8_t* out1, size_t width) {
  // The lookup has no bounds check, so both filters must be at most 4; the reader's `take` rejects
  // larger ones before it calls here.
  pair_functions[filter0][filter1](filtered0, filtered1, above, out0, out1, width);
}

// `width` must be at least 1, since the Average and Paeth cases write the first byte before their
// loops.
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
      // With no left neighbour the average is half the byte above. Filtered 5 under 21 gives 5 +
      // 10 = 15; then filtered 250 under 30 gives 250 + 22 = 272, stored as 16.
      uint8_t left = out[0] = static_cast<uint8_t>(filtered[0] + above[0] / 2);
      for (size_t i = 1; i < width; ++i)
        left = out[i] = static_cast<uint8_t>(filtered[i] + ((left + above[i]) >> 1));
      return;
    }
    default: {
      // With nothing to the left the Paeth predictor is the byte above.
      uint8_t left = out[0] = static_cast<uint8_t>(filtered[0] + above[0]);
      for (size_t i = 1; i < width; ++i)
        left = out[i] = static_cast<uint8_t>(filtered[i] + paeth(left, above[i], above[i - 1]));
      return;
    }
  }
}

// Agrees with unfilter_png_row for filters 0 to 4 only: a larger one adds nothing here but is
// taken as Paeth there.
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

void unfilter_png_row16_pair(uint8_t filter0, const uint8_t* filtered0, uint8_t filter1,
                             const uint8_t* filtered1, const uint8_t* above, uint8_t* out0,
                             uint8_t* out1, size_t size) {
  pair16_functions[filter0][filter1](filtered0, filtered1, above, out0, out1, size);
}

// `size` must be at least 2 for Average and Paeth. Unlike in the pair function, `out` must not be
// `above`: Paeth reads the pixel up-left after `out` has been written at that place.
void unfilter_png_row16(uint8_t filter, const uint8_t* filtered, const uint8_t* above,
                        uint8_t* out, size_t size) {
  switch (filter) {
    case 0:
      for (size_t i = 0; i < size; ++i) out[i] = filtered[i];
      return;
    case 1:
      unfilter_sub16(filtered, out, size);
      return;
    case 2:
      for (size_t i = 0; i < size; ++i) out[i] = static_cast<uint8_t>(filtered[i] + above[i]);
      return;
    case 3: {
      // The first pixel has nothing to its left; after it, the even and the
      // odd bytes are two chains of their own, run side by side.
      out[0] = static_cast<uint8_t>(filtered[0] + above[0] / 2);
      out[1] = static_cast<uint8_t>(filtered[1] + above[1] / 2);
      uint8_t high = out[0], low = out[1];
      for (size_t i = 2; i + 1 < size; i += 2) {
        high = out[i] = static_cast<uint8_t>(filtered[i] + ((high + above[i]) >> 1));
        low = out[i + 1] = static_cast<uint8_t>(filtered[i + 1] + ((low + above[i + 1]) >> 1));
      }
      return;
    }
    default: {
      // With nothing to the left the Paeth predictor is the byte above.
      out[0] = static_cast<uint8_t>(filtered[0] + above[0]);
      out[1] = static_cast<uint8_t>(filtered[1] + above[1]);
      uint8_t high = out[0], low = out[1];
      for (size_t i = 2; i + 1 < size; i += 2) {
        high = out[i] = static_cast<uint8_t>(filtered[i] + paeth_by_selection(high, above[i], above[i - 2]));
        // For the low byte at i + 1, the byte up-left is two before it, at i - 1.
        low = out[i + 1] =
            static_cast<uint8_t>(filtered[i + 1] + paeth_by_selection(low, above[i + 1], above[i - 1]));
      }
      return;
    }
  }
}

// Paeth goes through the branching `paeth` here and through `paeth_by_selection` in
// unfilter_png_row16, so comparing the two also compares those forms.
void unfilter_png_row16_plainly(uint8_t filter, const uint8_t* filtered, const uint8_t* above,
                                uint8_t* out, size_t size) {
  for (size_t i = 0; i < size; ++i) {
    // Byte 5, the low byte of the third pixel, takes byte 3 as its left; bytes 0 and 1 have none
    // and use 0.
    const uint8_t left = i >= 2 ? out[i - 2] : 0, up = above[i], up_left = i >= 2 ? above[i - 2] : 0;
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
