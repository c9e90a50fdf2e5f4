// band.cpp -- banded gapped X-drop over shells of a band, in four rows of the work buffer.
#include "extend/band.h"

#include <algorithm>
#include <cstring>
#include <utility>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "extend/kernels.h"
#include "run/scoring.h"
#include "run/settings.h"

namespace {

inline int64_t max4(int64_t a, int64_t b, int64_t c, int64_t d) { return std::max(std::max(a, b), std::max(c, d)); }

// Shell 0: the start corner scores 0; along either border only a gap reaches a cell.
void start_shell(const band_walk *w, int64_t *Mc, int64_t *Gc) {
  const int64_t go = settings.gap_open, ge = settings.gap_extend;
  Mc[w->pivot] = 0;
  for (int64_t x = w->pivot - 1, j = 1; x >= 0 && j <= w->query_limit; x--, j++) Gc[x] = go + (j - 1) * ge;
  for (int64_t x = w->pivot + 1, i = 1; x < w->width && i <= w->text_limit; x++, i++) Gc[x] = go + (i - 1) * ge;
}

// Band index whose query and text characters are the same byte in every
// shell (cell (i, j) pairs the bytes query_first + step (j - 1) and
// text_first + step (i - 1)), or -1 when no band cell ever pairs a byte with itself.
int64_t self_index(const band_walk *w) {
  const int64_t apart = static_cast<int64_t>(reinterpret_cast<uintptr_t>(w->query) -
                                             reinterpret_cast<uintptr_t>(w->text)) +
                        w->query_first - w->text_first;
  if (apart < -w->width || apart > w->width) return -1;
  const int64_t x = w->pivot + w->step * apart;
  return x >= 0 && x < w->width ? x : -1;
}

// One walk. Shell k is computed from the pivot outwards in two runs, each
// with one fixed character and the other stepping by one: x >= p holds
// (i = k + x - p, j = k), x < p holds (i = k, j = k + p - x). Going
// outwards, every current-shell value a cell reads (M and G one cell nearer
// the pivot) is already final, so M and G are computed in one pass:
//   M(i, j) = S[q_j][t_i] + max(M(i-1, j-1), G(i-1, j-1))   (same x, previous shell)
//   G(i, j) = max(go + M, ge + G) of the cell one nearer the pivot (current
//             shell) and of the cell one further out (previous shell);
//             at x = p both neighbours are in the previous shell.
// Cells beyond a limit hold the sentinel. Step: +1 or -1; Track: record the
// best M (in increasing x within a shell, strictly greater only); Self: the
// cell at index `self` scores the sentinel instead of a matrix entry.
template <int Step, bool Track, bool Self>
void walk(band_walk *w) {
  const int64_t go = settings.gap_open, ge = settings.gap_extend;
  const int64_t *S = score_table();
  const int64_t width = w->width, p = w->pivot, stride = width + 2;
  const int64_t QL = w->query_limit, TL = w->text_limit, keep = w->keep;
  const int64_t self = Self ? self_index(w) : -1;
  std::fill(w->buffer, w->buffer + band_cells(width), MINUS_INFINITY);
  // Each row has a sentinel cell before index 0 and after index width - 1.
  int64_t *Mp = w->buffer + 1, *Mc = Mp + stride, *Gp = Mc + stride, *Gc = Gp + stride;
  start_shell(w, Mc, Gc);
  const uint8_t *q1 = w->query + w->query_first, *t1 = w->text + w->text_first; // j = 1, i = 1
  const int64_t shells = std::min(TL, QL), lowest = -w->bound;
  int64_t lo = 0, hi = width - 1;
  w->closed = false;
  for (int64_t k = 1; k <= shells; k++) {
    std::swap(Mp, Mc);
    std::swap(Gp, Gc);
    const uint8_t *qk = q1 + Step * (k - 1), *tk = t1 + Step * (k - 1);
    // x >= p: the query character q_k is fixed, the text runs from t_k.
    const int64_t right_end = std::min(hi, p + TL - k); // last x within the text limit
    if (hi >= p) {
      const int64_t *row = S + (static_cast<int64_t>(*qk) << SCORE_SHIFT);
      int64_t x = std::max(lo, p);
      const uint8_t *t = tk + Step * (x - p);
      int64_t m_in, g_in; // M and G one cell nearer the pivot, current shell
      if (x == p) {
        const int64_t s = Self && x == self ? MINUS_INFINITY : row[*t];
        Mc[p] = s + std::max(Mp[p], Gp[p]);
        Gc[p] = max4(go + Mp[p + 1], go + Mp[p - 1], ge + Gp[p + 1], ge + Gp[p - 1]);
        m_in = Mc[p];
        g_in = Gc[p];
        x++;
        t += Step;
      } else {
        m_in = Mc[x - 1];
        g_in = Gc[x - 1];
      }
      for (; x <= right_end; x++, t += Step) {
        const int64_t s = Self && x == self ? MINUS_INFINITY : row[*t];
        const int64_t m = s + std::max(Mp[x], Gp[x]);
        // ge + G of the previous cell last: it is the only term on the serial chain.
        const int64_t g = std::max(std::max(std::max(go + m_in, go + Mp[x + 1]), ge + Gp[x + 1]), ge + g_in);
        Mc[x] = m_in = m;
        Gc[x] = g_in = g;
      }
      for (; x <= hi; x++) Mc[x] = Gc[x] = MINUS_INFINITY;
    }
    // x < p: the text character t_k is fixed, the query runs from q_{k+1}.
    if (lo < p) {
      const int64_t *column = S + *tk;
      const int64_t left_end = std::max(lo, p + k - QL); // last x within the query limit
      int64_t x = std::min(hi, p - 1);
      const uint8_t *q = qk + Step * (p - x);
      int64_t m_in = Mc[x + 1], g_in = Gc[x + 1];
      for (; x >= left_end; x--, q += Step) {
        const int64_t s = Self && x == self ? MINUS_INFINITY : column[static_cast<int64_t>(*q) << SCORE_SHIFT];
        const int64_t m = s + std::max(Mp[x], Gp[x]);
        const int64_t g = std::max(std::max(std::max(go + m_in, go + Mp[x - 1]), ge + Gp[x - 1]), ge + g_in);
        Mc[x] = m_in = m;
        Gc[x] = g_in = g;
      }
      for (; x >= lo; x--) Mc[x] = Gc[x] = MINUS_INFINITY;
    }
    if (Track) {
      // The cells within both limits, in increasing x: ties keep the earlier cell.
      const int64_t first = std::max(lo, p + k - QL), last = std::min(hi, p + TL - k);
      for (int64_t x = first; x <= last; x++)
        if (Mc[x] > w->best) {
          w->best = Mc[x];
          w->best_i = k + (x > p ? x - p : 0);
          w->best_j = k + (x < p ? p - x : 0);
        }
    }
    if (k == shells) break;
    // Edge cells below the absolute bound in this shell and the previous
    // one are abandoned; every abandoned cell holds the sentinel in all four
    // rows, so later shells never read a stale value outside [lo, hi]. The
    // edges stop at keep, and the walk ends once both have closed onto it.
    while (lo < keep && Mc[lo] < lowest && Mp[lo] < lowest) {
      Mp[lo] = Mc[lo] = Gp[lo] = Gc[lo] = MINUS_INFINITY;
      lo++;
    }
    while (hi > keep && Mc[hi] < lowest && Mp[hi] < lowest) {
      Mp[hi] = Mc[hi] = Gp[hi] = Gc[hi] = MINUS_INFINITY;
      hi--;
    }
    if (lo == keep && hi == keep) {
      w->closed = true;
      break;
    }
  }
  w->keep_score = std::max(Mc[keep], Gc[keep]);
}

#if defined(__x86_64__)
#define TEMO_VECTOR_BAND 1
#define VECTOR_TARGET __attribute__((target("sse4.1")))

// ---- 32-bit cells, four at a time -----------------------------------------
//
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

// Under the guard the rows (8 of width + 8 cells) and the two code copies
// take well under the buffer's size.
bool vector_fits(const band_walk *w, int64_t go, int64_t ge) {
  static const bool has_sse41 = __builtin_cpu_supports("sse4.1");
  if (!w->byte_scores || !has_sse41) return false;
  if (go < -VECTOR_COST_LIMIT || go > VECTOR_COST_LIMIT || ge < -VECTOR_COST_LIMIT || ge > VECTOR_COST_LIMIT)
    return false;
  return 2 * std::min(w->text_limit, w->query_limit) + w->width + 16 < VECTOR_SPAN_LIMIT;
}

// Codes of characters 1, 2, ... taken from `first` in direction `step`,
// then zeros up to `need`, so a four-cell load past the limit stays in the copy.
void copy_codes(uint8_t *out, const uint8_t *first, int64_t step, int64_t limit, int64_t need) {
  const int64_t n = std::min(limit, need);
  if (step > 0)
    std::copy(first, first + n, out);
  else
    for (int64_t c = 0; c < n; c++) out[c] = *(first - c);
  std::fill(out + n, out + need, 0);
}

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
  const int32_t go = static_cast<int32_t>(settings.gap_open), ge = static_cast<int32_t>(settings.gap_extend);
  const int32_t sentinel = static_cast<int32_t>(MINUS_INFINITY);
  const int64_t width = w->width, p = w->pivot, QL = w->query_limit, TL = w->text_limit, keep = w->keep;
  const int64_t shells = std::min(TL, QL), span = width + 8;
  int32_t *rows = reinterpret_cast<int32_t *>(w->buffer);
  std::fill(rows, rows + 8 * span, sentinel);
  half_rows R = {rows, rows + span, rows + 2 * span, rows + 3 * span};
  half_rows L = {rows + 4 * span, rows + 5 * span, rows + 6 * span, rows + 7 * span};
  // Code of query character j at qcodes[j - 1], of text character i at tcodes[i - 1].
  uint8_t *qcodes = reinterpret_cast<uint8_t *>(rows + 8 * span), *tcodes = qcodes + shells + span + 8;
  copy_codes(qcodes, w->query + w->query_first, w->step, QL, shells + span + 8);
  copy_codes(tcodes, w->text + w->text_first, w->step, TL, shells + span + 8);
  const int64_t self = self_index(w);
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
      const int32_t e_in = y0 == 0 ? std::max(go + L.Mp[0], ge + L.Gp[0]) : std::max(go + R.Mc[y0 - 1], ge + R.Gc[y0 - 1]);
      vector_half(R, v, y0, hi - p, std::min(hi - p, TL - k), tcodes + (k - 1), w->byte_scores[0][qcodes[k - 1]],
                  self_right, e_in);
    }
    if (lo < p) {
      // Left: the text character t_k is fixed, cell y meets q_{k+1+y}.
      const int64_t y0 = std::max<int64_t>(p - 1 - hi, 0);
      const int32_t e_in = y0 == 0 ? std::max(go + R.Mc[0], ge + R.Gc[0]) : std::max(go + L.Mc[y0 - 1], ge + L.Gc[y0 - 1]);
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

void vector_band(band_walk *w, bool track) {
  static const bool has_avx2 = __builtin_cpu_supports("avx2");
  has_avx2 ? vector_walk_avx2(w, track) : vector_walk_sse41(w, track);
}
#endif

template <int Step, bool Track>
void walk_either(band_walk *w) {
  if (self_index(w) >= 0)
    walk<Step, Track, true>(w);
  else
    walk<Step, Track, false>(w);
}

} // namespace

void band_xdrop(band_walk *w) {
  // The bridge starts from an unbeatable best: it only wants the far corner.
  const bool track = w->best != INT64_MAX;
#ifdef TEMO_VECTOR_BAND
  if (vector_fits(w, settings.gap_open, settings.gap_extend)) return vector_band(w, track);
#endif
  if (w->step > 0)
    track ? walk_either<1, true>(w) : walk_either<1, false>(w);
  else
    track ? walk_either<-1, true>(w) : walk_either<-1, false>(w);
}
