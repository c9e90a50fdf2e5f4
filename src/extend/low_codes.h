// low_codes.h -- scores of sixteen code pairs at a time from the byte scores, for codes below 8.
//
// Codes below 8 (the bases, R, Y and U in upper case) pair into an index
// 8 x + y below 64; the four registers of a table hold entry (x, y) of the
// byte rows at that byte, so one byte shuffle each and two bits of the
// index pick a pair's score. An index with bit 7 set scores 0.
#pragma once

#if defined(__x86_64__)
#include <immintrin.h>

#include <cstdint>

#define LOW_CODES_INLINE __attribute__((target("sse4.1"))) inline __attribute__((always_inline))

// rows: byte rows with the first code as row (Scoring::byte_rows[0] or [1]).
LOW_CODES_INLINE void low_code_table(const int8_t (*rows)[32], __m128i table[4]) {
  for (int r = 0; r < 4; r++)
    table[r] = _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(rows[2 * r])),
                                  _mm_loadl_epi64(reinterpret_cast<const __m128i *>(rows[2 * r + 1])));
}

// Whether a code of x or y is 8 or more.
LOW_CODES_INLINE bool low_codes_exceeded(__m128i x, __m128i y) {
  return _mm_movemask_epi8(_mm_cmpgt_epi8(_mm_or_si128(x, y), _mm_set1_epi8(7))) != 0;
}

// Scores of the pairs (x, y), every code below 8; off: bit 7 set in lanes that score 0.
LOW_CODES_INLINE __m128i low_code_scores(const __m128i table[4], __m128i x, __m128i y, __m128i off) {
  // Codes below 8: x << 3 stays within its byte.
  const __m128i index = _mm_or_si128(_mm_or_si128(_mm_slli_epi16(x, 3), y), off);
  const __m128i bit4 = _mm_slli_epi16(index, 3), bit5 = _mm_slli_epi16(index, 2);
  const __m128i low = _mm_blendv_epi8(_mm_shuffle_epi8(table[0], index), _mm_shuffle_epi8(table[1], index), bit4);
  const __m128i high = _mm_blendv_epi8(_mm_shuffle_epi8(table[2], index), _mm_shuffle_epi8(table[3], index), bit4);
  return _mm_blendv_epi8(low, high, bit5);
}
#endif
