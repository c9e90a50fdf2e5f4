// tuple_score.cpp -- ungapped score of a tuple, read with the text code as row.
#include "base/scoring.h"
#include "extend/kernels.h"
#include "extend/low_codes.h"

namespace {

int64_t plain_sum(const int64_t *S, const uint8_t *q, const uint8_t *t, int64_t from, int64_t length) {
  int64_t score = 0;
  for (int64_t i = from; i < length; i++) score += S[(static_cast<int64_t>(t[i]) << SCORE_SHIFT) | q[i]];
  return score;
}

#if defined(__x86_64__)
#define GROUP_TARGET __attribute__((target("sse4.1")))

// Sixteen characters at a time where every code of both is below 8, their
// scores (text code first) from low_codes.h summed by the sum of absolute
// differences, biased by 128 to make them unsigned. The last characters are
// read as one group ending at the tuple's end (or, under 16 characters, the
// first and the last 8), the lanes already counted switched off. A group
// with another code is summed from the matrix.
struct groups {
  __m128i table[4];
  __m128i sums;
  int64_t lanes;

  GROUP_TARGET explicit groups(const Scoring &sc) : sums(_mm_setzero_si128()), lanes(0) {
    low_code_table(sc.byte_rows[0], table);
  }

  // Adds the group unless a code is 8 or more; off: bit 7 set in the lanes left out.
  GROUP_TARGET inline bool add(__m128i qv, __m128i tv, __m128i off) {
    if (low_codes_exceeded(qv, tv)) return false;
    const __m128i s = low_code_scores(table, tv, qv, off);
    sums = _mm_add_epi64(sums, _mm_sad_epu8(_mm_xor_si128(s, _mm_set1_epi8(static_cast<char>(0x80))),
                                            _mm_setzero_si128()));
    lanes += 16;
    return true;
  }

  GROUP_TARGET int64_t total() const { return _mm_cvtsi128_si64(sums) + _mm_extract_epi64(sums, 1) - 128 * lanes; }
};

// Bit 7 set in lanes [from, to).
GROUP_TARGET inline __m128i lanes_off(int from, int to) {
  const __m128i lane = _mm_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
  const __m128i in = _mm_andnot_si128(_mm_cmpgt_epi8(_mm_set1_epi8(static_cast<char>(from)), lane),
                                      _mm_cmpgt_epi8(_mm_set1_epi8(static_cast<char>(to)), lane));
  return _mm_and_si128(in, _mm_set1_epi8(static_cast<char>(0x80)));
}

GROUP_TARGET inline __m128i load16(const uint8_t *p) { return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p)); }

// The first and the last 8 characters of 8 to 16.
GROUP_TARGET inline __m128i ends8(const uint8_t *p, int64_t length) {
  return _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(p)),
                            _mm_loadl_epi64(reinterpret_cast<const __m128i *>(p + length - 8)));
}

// length >= 8.
GROUP_TARGET int64_t grouped_sum(const Scoring &sc, const uint8_t *q, const uint8_t *t, int64_t length) {
  const int64_t *S = sc.substitution_matrix;
  groups g(sc);
  int64_t score = 0, i = 0;
  for (; i + 16 <= length; i += 16)
    if (!g.add(load16(q + i), load16(t + i), _mm_setzero_si128())) score += plain_sum(S, q, t, i, i + 16);
  const int64_t rest = length - i;
  if (rest > 0) {
    // Under 16 characters the high half starts at length - 8: its first
    // 16 - length lanes repeat the low half's last ones.
    const bool whole = length >= 16;
    const __m128i qv = whole ? load16(q + length - 16) : ends8(q, length);
    const __m128i tv = whole ? load16(t + length - 16) : ends8(t, length);
    const __m128i off = whole ? lanes_off(0, static_cast<int>(16 - rest)) : lanes_off(8, static_cast<int>(24 - length));
    if (!g.add(qv, tv, off)) score += plain_sum(S, q, t, i, length);
  }
  return score + g.total();
}
#endif

} // namespace

int64_t tuple_score(const uint8_t *query, int64_t query_start, const uint8_t *text, int64_t text_start,
                    int64_t length, const Scoring &sc) {
  const uint8_t *q = query + query_start, *t = text + text_start;
#if defined(__x86_64__)
  static const bool has_sse41 = __builtin_cpu_supports("sse4.1");
  if (length >= 8 && sc.bytes_fit && has_sse41) return grouped_sum(sc, q, t, length);
#endif
  return plain_sum(sc.substitution_matrix, q, t, 0, length);
}
