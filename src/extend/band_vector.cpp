// band_vector.cpp -- the band walk on 32-bit cells, four at a time (SSE4.1, or AVX2 encodings).
#include <algorithm>
#include <cstring>
#include <utility>

#include "base/scoring.h"
#include "extend/band.h"
#include "extend/kernels.h"

#if defined(__x86_64__)
#include <immintrin.h>

namespace {

#define VECTOR_TARGET __attribute__((target("sse4.1")))

// The band is kept as two halves seen from the pivot: the right half holds
// x = p + y, the left half x = p - 1 - y (y = 0, 1, ...). In both, cell y
// reads the previous shell at y (diagonal) and y + 1 (the outer gap
// neighbour) and the current shell at y - 1 (the inner one), so one loop
// serves both; the inner neighbour of right cell 0 is left cell 0 of the
// previous shell, that of left cell 0 is right cell 0 of the current shell.
// Within four cells the inner-neighbour chain of G is a prefix maximum,
// taken in two steps of shifted sums.
//
// Exactness: a value is the score of a path of at most 2 shells + width
// steps, each costing at most c = 1024 in absolute value (byte scores, and
// the gap costs by the guard), plus the sentinel at most twice (a start or
// abandoned cell, and a self cell); sums with up to 16 more costs are formed
// on the way. The guard keeps c (2 shells + width + 16) below 2^24, so
// every value and sum stays within 32 bits.

struct half_rows {
  int32_t *Mp, *Mc, *Gp, *Gc;
  void swap_shells() {
    std::swap(Mp, Mc);
    std::swap(Gp, Gc);
  }
};

const int64_t VECTOR_COST_LIMIT = 1024, VECTOR_SPAN_LIMIT = (int64_t(1) << 24) / VECTOR_COST_LIMIT;

} // namespace

// Under the guard the rows (8 of width + 8 cells) and the two code copies
// take well under the buffer's size.
bool band_fits_32(const band_walk *w) {
  static const bool has_sse41 = __builtin_cpu_supports("sse4.1");
  const int64_t go = w->scoring->gap_open, ge = w->scoring->gap_extend;
  if (!w->byte_scores || !has_sse41) return false;
  if (go < -VECTOR_COST_LIMIT || go > VECTOR_COST_LIMIT || ge < -VECTOR_COST_LIMIT || ge > VECTOR_COST_LIMIT)
    return false;
  return 2 * std::min(w->text_limit, w->query_limit) + w->width + 16 < VECTOR_SPAN_LIMIT;
}

namespace {

// Cells [y0, last] of one half in the current shell; cells past `end` (the
// sequence limit) get the sentinel. `codes[y]` is the moving character of
// cell y, `scores` the 32 scores against the fixed one; `e_in` is
// max(go + M, ge + G) of the inner neighbour of cell y0; cell `self` scores
// the sentinel. Lanes past `last` fall on abandoned cells, the sentinel cell
// or the row's slack, and receive the sentinel they already hold.
// G(y) = max(A(y), e_in + (y - y0) ge, ...) unrolls the inner chain: within
// four cells it is a prefix maximum of the other terms A, and the carry from
// the cell before the four joins at the end, so the serial path from one
// group of four to the next is a few instructions long.
struct vector_consts {
  __m128i go, ge, ge2, ramp, sentinel, floor, lanes, four;
};

VECTOR_TARGET inline __attribute__((always_inline)) void
vector_half(half_rows H, const vector_consts &v, int64_t y0, int64_t last, int64_t end, const uint8_t *codes,
            const int8_t *scores, int64_t self, int32_t e_in) {
  const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i *>(scores));
  const __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i *>(scores + 16));
  const __m128i vend = _mm_set1_epi32(static_cast<int32_t>(end)), vself = _mm_set1_epi32(static_cast<int32_t>(self));
  __m128i index = _mm_add_epi32(_mm_set1_epi32(static_cast<int32_t>(y0)), v.lanes);
  __m128i carry = _mm_set1_epi32(e_in); // every lane: E of the cell before the four
  for (int64_t y = y0; y <= last; y += 4, index = _mm_add_epi32(index, v.four)) {
    int32_t four;
    std::memcpy(&four, codes + y, 4);
    const __m128i c = _mm_cvtsi32_si128(four);
    // Bit 4 of a code picks the upper 16 scores (bit 7 of c << 3 drives the blend).
    const __m128i s8 = _mm_blendv_epi8(_mm_shuffle_epi8(low, c), _mm_shuffle_epi8(high, c), _mm_slli_epi16(c, 3));
    const __m128i s = _mm_blendv_epi8(_mm_cvtepi8_epi32(s8), v.sentinel, _mm_cmpeq_epi32(index, vself));
    const __m128i mp = _mm_loadu_si128(reinterpret_cast<const __m128i *>(H.Mp + y));
    const __m128i gp = _mm_loadu_si128(reinterpret_cast<const __m128i *>(H.Gp + y));
    const __m128i mo = _mm_loadu_si128(reinterpret_cast<const __m128i *>(H.Mp + y + 1));
    const __m128i ko = _mm_loadu_si128(reinterpret_cast<const __m128i *>(H.Gp + y + 1));
    __m128i m = _mm_add_epi32(s, _mm_max_epi32(mp, gp));
    // The outer neighbour's pair and go + the inner neighbour's M (lane 0: none).
    __m128i a = _mm_max_epi32(_mm_add_epi32(v.go, mo), _mm_add_epi32(v.ge, ko));
    a = _mm_max_epi32(a, _mm_alignr_epi8(_mm_add_epi32(v.go, m), v.floor, 12));
    a = _mm_max_epi32(a, _mm_alignr_epi8(_mm_add_epi32(a, v.ge), v.floor, 12));
    a = _mm_max_epi32(a, _mm_alignr_epi8(_mm_add_epi32(a, v.ge2), v.floor, 8));
    __m128i g = _mm_max_epi32(a, _mm_add_epi32(carry, v.ramp));
    // A lane past the limit only feeds later lanes, which are past it too.
    carry = _mm_shuffle_epi32(_mm_max_epi32(_mm_add_epi32(v.go, m), _mm_add_epi32(v.ge, g)), 0xFF);
    const __m128i beyond = _mm_cmpgt_epi32(index, vend);
    m = _mm_blendv_epi8(m, v.sentinel, beyond);
    g = _mm_blendv_epi8(g, v.sentinel, beyond);
    _mm_storeu_si128(reinterpret_cast<__m128i *>(H.Mc + y), m);
    _mm_storeu_si128(reinterpret_cast<__m128i *>(H.Gc + y), g);
  }
}

VECTOR_TARGET inline __attribute__((always_inline)) void vector_walk(band_walk *w, bool track) {
  const int32_t go = static_cast<int32_t>(w->scoring->gap_open), ge = static_cast<int32_t>(w->scoring->gap_extend);
  const int32_t sentinel = static_cast<int32_t>(MINUS_INFINITY);
  const int64_t width = w->width, p = w->pivot, QL = w->query_limit, TL = w->text_limit, keep = w->keep;
  const int64_t shells = std::min(TL, QL), span = width + 8;
  int32_t *rows = reinterpret_cast<int32_t *>(w->buffer);
  std::fill(rows, rows + 8 * span, sentinel);
  half_rows R = {rows, rows + span, rows + 2 * span, rows + 3 * span};
  half_rows L = {rows + 4 * span, rows + 5 * span, rows + 6 * span, rows + 7 * span};
  // Code of query character j at qcodes[j - 1], of text character i at tcodes[i - 1].
  uint8_t *qcodes = reinterpret_cast<uint8_t *>(rows + 8 * span), *tcodes = qcodes + shells + span + 8;
  band_copy_codes(qcodes, w->query + w->query_first, w->step, QL, shells + span + 8);
  band_copy_codes(tcodes, w->text + w->text_first, w->step, TL, shells + span + 8);
  const int64_t self = band_self_index(w);
  const int64_t self_right = self >= p ? self - p : -1, self_left = self >= 0 && self < p ? p - 1 - self : -1;
  // Shell 0 as in start_shell: left cell y has j = y + 1, right cell y has i = y.
  R.Mc[0] = 0;
  for (int64_t y = 0; y < p && y < QL; y++) L.Gc[y] = go + static_cast<int32_t>(y) * ge;
  for (int64_t y = 1; y < width - p && y <= TL; y++) R.Gc[y] = go + static_cast<int32_t>(y - 1) * ge;
  auto M = [&](bool current, int64_t x) -> int32_t & {
    return x >= p ? (current ? R.Mc : R.Mp)[x - p] : (current ? L.Mc : L.Mp)[p - 1 - x];
  };
  auto G = [&](bool current, int64_t x) -> int32_t & {
    return x >= p ? (current ? R.Gc : R.Gp)[x - p] : (current ? L.Gc : L.Gp)[p - 1 - x];
  };
  auto kill = [&](int64_t x) { M(false, x) = M(true, x) = G(false, x) = G(true, x) = sentinel; };
  const vector_consts v = {_mm_set1_epi32(go), _mm_set1_epi32(ge), _mm_set1_epi32(2 * ge),
                           _mm_setr_epi32(0, ge, 2 * ge, 3 * ge), _mm_set1_epi32(sentinel),
                           _mm_set1_epi32(INT32_MIN), _mm_setr_epi32(0, 1, 2, 3), _mm_set1_epi32(4)};
  const int64_t lowest = -w->bound;
  int64_t lo = 0, hi = width - 1;
  w->closed = false;
  for (int64_t k = 1; k <= shells; k++) {
    R.swap_shells();
    L.swap_shells();
    if (hi >= p) {
      // Right: the query character q_k is fixed, cell y meets t_{k+y}.
      const int64_t y0 = std::max<int64_t>(lo - p, 0);
      const int32_t e_in =
          y0 == 0 ? std::max(go + L.Mp[0], ge + L.Gp[0]) : std::max(go + R.Mc[y0 - 1], ge + R.Gc[y0 - 1]);
      vector_half(R, v, y0, hi - p, std::min(hi - p, TL - k), tcodes + (k - 1), w->byte_scores[0][qcodes[k - 1]],
                  self_right, e_in);
    }
    if (lo < p) {
      // Left: the text character t_k is fixed, cell y meets q_{k+1+y}.
      const int64_t y0 = std::max<int64_t>(p - 1 - hi, 0);
      const int32_t e_in =
          y0 == 0 ? std::max(go + R.Mc[0], ge + R.Gc[0]) : std::max(go + L.Mc[y0 - 1], ge + L.Gc[y0 - 1]);
      vector_half(L, v, y0, p - 1 - lo, std::min(p - 1 - lo, QL - k - 1), qcodes + k,
                  w->byte_scores[1][tcodes[k - 1]], self_left, e_in);
    }
    if (track) {
      const int64_t first = std::max(lo, p + k - QL), final = std::min(hi, p + TL - k);
      for (int64_t x = first; x <= final; x++)
        if (M(true, x) > w->best) {
          w->best = M(true, x);
          w->best_i = k + (x > p ? x - p : 0);
          w->best_j = k + (x < p ? p - x : 0);
        }
    }
    if (k == shells) break;
    while (lo < keep && M(true, lo) < lowest && M(false, lo) < lowest) kill(lo++);
    while (hi > keep && M(true, hi) < lowest && M(false, hi) < lowest) kill(hi--);
    if (lo == keep && hi == keep) {
      w->closed = true;
      break;
    }
  }
  w->keep_score = std::max(M(true, keep), G(true, keep));
}
// The same walk compiled twice; the three-operand encoding saves about a tenth.
VECTOR_TARGET void vector_walk_sse41(band_walk *w, bool track) { vector_walk(w, track); }
__attribute__((target("avx2"))) void vector_walk_avx2(band_walk *w, bool track) { vector_walk(w, track); }

} // namespace

bool band_xdrop_vector(band_walk *w, bool track) {
  if (!band_fits_32(w)) return false;
  static const bool has_avx2 = __builtin_cpu_supports("avx2");
  has_avx2 ? vector_walk_avx2(w, track) : vector_walk_sse41(w, track);
  return true;
}

#else

bool band_fits_32(const band_walk *) { return false; }
bool band_xdrop_vector(band_walk *, bool) { return false; }

#endif
