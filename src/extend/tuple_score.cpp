// tuple_score.cpp -- ungapped score of a tuple, read with the text code as row.
#include "base/scoring.h"
#include "extend/kernels.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace {

int64_t plain_sum(const int64_t *S, const uint8_t *q, const uint8_t *t, int64_t from, int64_t length) {
  int64_t score = 0;
  for (int64_t i = from; i < length; i++) score += S[(static_cast<int64_t>(t[i]) << SCORE_SHIFT) | q[i]];
  return score;
}

#if defined(__x86_64__)
// Sixteen characters at a time where every code of both is below 8 (the
// bases and R Y of either sequence in upper case): the scores of those codes,
// entry (t, q) at byte 8 t + q of four registers, picked with one byte
// shuffle each and two bits of the index; the bytes are summed by the sum of
// absolute differences, biased by 128 to make them unsigned. Other groups
// of sixteen, and the last characters, are summed from the matrix.
__attribute__((target("sse4.1"))) int64_t grouped_sum(const Scoring &sc, const uint8_t *q, const uint8_t *t,
                                                      int64_t length) {
  const int8_t(*rows)[32] = sc.byte_rows[0];
  __m128i table[4];
  for (int r = 0; r < 4; r++)
    table[r] = _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(rows[2 * r])),
                                  _mm_loadl_epi64(reinterpret_cast<const __m128i *>(rows[2 * r + 1])));
  const __m128i seven = _mm_set1_epi8(7), bias = _mm_set1_epi8(static_cast<char>(0x80));
  __m128i sums = _mm_setzero_si128();
  int64_t score = 0, i = 0, grouped = 0;
  for (; i + 16 <= length; i += 16) {
    const __m128i qv = _mm_loadu_si128(reinterpret_cast<const __m128i *>(q + i));
    const __m128i tv = _mm_loadu_si128(reinterpret_cast<const __m128i *>(t + i));
    if (_mm_movemask_epi8(_mm_cmpgt_epi8(_mm_or_si128(qv, tv), seven))) {
      score += plain_sum(sc.substitution_matrix, q, t, i, i + 16);
      continue;
    }
    // Codes below 8: t << 3 stays within its byte.
    const __m128i index = _mm_or_si128(_mm_slli_epi16(tv, 3), qv);
    const __m128i bit4 = _mm_slli_epi16(index, 3), bit5 = _mm_slli_epi16(index, 2);
    const __m128i low = _mm_blendv_epi8(_mm_shuffle_epi8(table[0], index), _mm_shuffle_epi8(table[1], index), bit4);
    const __m128i high = _mm_blendv_epi8(_mm_shuffle_epi8(table[2], index), _mm_shuffle_epi8(table[3], index), bit4);
    const __m128i s = _mm_blendv_epi8(low, high, bit5);
    sums = _mm_add_epi64(sums, _mm_sad_epu8(_mm_xor_si128(s, bias), _mm_setzero_si128()));
    grouped += 16;
  }
  score += _mm_cvtsi128_si64(sums) + _mm_extract_epi64(sums, 1) - 128 * grouped;
  return score + plain_sum(sc.substitution_matrix, q, t, i, length);
}
#endif

} // namespace

int64_t tuple_score(const uint8_t *query, int64_t query_start, const uint8_t *text, int64_t text_start,
                    int64_t length, const Scoring &sc) {
  const uint8_t *q = query + query_start, *t = text + text_start;
#if defined(__x86_64__)
  static const bool has_sse41 = __builtin_cpu_supports("sse4.1");
  if (length >= 16 && sc.bytes_fit && has_sse41) return grouped_sum(sc, q, t, length);
#endif
  return plain_sum(sc.substitution_matrix, q, t, 0, length);
}
