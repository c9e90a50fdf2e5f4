// ungapped.cpp -- left and right ungapped X-drop extensions over shifted diagonals.
#include <algorithm>
#include <cstdint>
#include <cstdlib>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "extend/kernels.h"
#include "run/scoring.h"
#include "run/settings.h"

namespace {

struct diagonal_best {
  int64_t score, shift, k; // best sum, its shift and its cell index
  bool found;              // the score was strictly raised
};

inline int64_t shift_of(int64_t n) { return n % 2 ? (n + 1) / 2 : -(n / 2); }

// The sum a later shift starts from: entered from the best cell through
// one gap of |s - s_best| characters.
inline int64_t entry_sum(const diagonal_best &b, int64_t s) {
  return b.score + settings.gap_open + std::abs(s - b.shift) * settings.gap_extend;
}

// Shift s read cell by cell from cell `first` to L - 1, or to the first
// cell whose sum falls below the absolute bound -X. Returns the cell where
// it stopped, L when it ran through.
template <int Step>
int64_t read_shift(const uint8_t *query, int64_t qp, const uint8_t *text, int64_t tp, int64_t first, int64_t L,
                   int64_t X, int64_t sum, int64_t s, diagonal_best *b) {
  const int64_t *S = score_table();
  const uint8_t *q = query + qp + Step * first, *t = text + tp + Step * (s + first);
  int64_t k = first;
  for (; k < L; k++, q += Step, t += Step) {
    sum += S[(static_cast<int64_t>(*q) << SCORE_SHIFT) | *t];
    if (sum > b->score) *b = {sum, s, k, true};
    if (sum < -X) break;
  }
  return k;
}

#if defined(__x86_64__)
// The shifts after the first read side by side, one 16-bit lane each: at
// cell k every shift pairs the same query character with one of the
// 2 delta + 1 text characters around the diagonal, so the byte-score row of
// that query character, looked up by a 16-byte text window, scores them all.
// The lanes run until each has fallen below -X, so the shifts' short,
// data-dependent runs cost one well-predicted branch per cell instead of a
// mispredicted exit per shift.
//
// Every lane starts from the best cell known before the pass. The results
// are then taken shift by shift in the scalar order; the first shift that
// raises the best changes where the later ones start, so those are read
// again by a new pass.
//
// Exactness: sums are kept relative to each lane's start, at most 128 L in
// absolute value, and the thresholds are clamped to +-SPAN, beyond that.
const int64_t LANES = 16, SPAN = 30000, MAX_CELLS = SPAN / 128 - 1;

bool lanes_fit(const int8_t (*byte_scores)[32][32], int64_t delta, int64_t L) {
  static const bool has_sse41 = __builtin_cpu_supports("sse4.1");
  return byte_scores && has_sse41 && delta >= 1 && 2 * delta + 1 <= LANES && L <= MAX_CELLS;
}

inline int16_t clamp_span(int64_t v) { return static_cast<int16_t>(std::min(SPAN, std::max(-SPAN, v))); }

struct lane_pass {
  alignas(16) int16_t live[LANES];  // -1: the lane runs
  alignas(16) int16_t drop[LANES];  // below: the lane stops
  alignas(16) int16_t raise[LANES]; // above: the lane raises the best
  alignas(16) int16_t best[LANES], best_k[LANES], stop[LANES]; // best_k -1: not raised; stop L: ran through
};

// The 16 text codes from position `from`, direct when they lie within the
// readable [lo, hi), else copied with zeros (lanes outside it are not in use).
__attribute__((target("sse4.1"))) inline __m128i text_window(const uint8_t *text, int64_t from, int64_t lo,
                                                              int64_t hi) {
  if (from >= lo && from + LANES <= hi) return _mm_loadu_si128(reinterpret_cast<const __m128i *>(text + from));
  alignas(16) uint8_t copy[LANES] = {};
  for (int64_t i = std::max<int64_t>(0, lo - from); i < LANES && from + i < hi; i++) copy[i] = text[from + i];
  return _mm_load_si128(reinterpret_cast<const __m128i *>(copy));
}

// Lane i reads text position window + Step * k + i at cell k.
template <int Step>
__attribute__((target("sse4.1"))) void read_lanes(const int8_t (*rows)[32], const uint8_t *q, const uint8_t *text,
                                                  int64_t window, int64_t first, int64_t L, int64_t lo, int64_t hi,
                                                  lane_pass *p) {
  auto load = [](const int16_t *a, int h) { return _mm_load_si128(reinterpret_cast<const __m128i *>(a + 8 * h)); };
  __m128i live[2], drop[2], best[2], best_k[2], stop[2], sum[2];
  for (int h = 0; h < 2; h++) {
    live[h] = load(p->live, h);
    drop[h] = load(p->drop, h);
    best[h] = load(p->raise, h);
    best_k[h] = _mm_set1_epi16(-1);
    stop[h] = _mm_set1_epi16(static_cast<int16_t>(L));
    sum[h] = _mm_setzero_si128();
  }
  for (int64_t k = first; k < L; k++) {
    const int8_t *row = rows[q[Step * k]];
    const __m128i codes = text_window(text, window + Step * k, lo, hi);
    const __m128i low = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(row)), codes);
    const __m128i high = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(row + 16)), codes);
    const __m128i scores = _mm_blendv_epi8(low, high, _mm_slli_epi16(codes, 3)); // code bit 4 picks the half
    const __m128i cell = _mm_set1_epi16(static_cast<int16_t>(k));
    const __m128i add[2] = {_mm_cvtepi8_epi16(scores), _mm_cvtepi8_epi16(_mm_srli_si128(scores, 8))};
    for (int h = 0; h < 2; h++) {
      sum[h] = _mm_add_epi16(sum[h], add[h]);
      const __m128i up = _mm_and_si128(live[h], _mm_cmpgt_epi16(sum[h], best[h]));
      best[h] = _mm_blendv_epi8(best[h], sum[h], up);
      best_k[h] = _mm_blendv_epi8(best_k[h], cell, up);
      const __m128i ends = _mm_and_si128(live[h], _mm_cmplt_epi16(sum[h], drop[h]));
      stop[h] = _mm_blendv_epi8(stop[h], cell, ends);
      live[h] = _mm_andnot_si128(ends, live[h]);
    }
    if (_mm_testz_si128(live[0], live[0]) && _mm_testz_si128(live[1], live[1])) break;
  }
  for (int h = 0; h < 2; h++) {
    _mm_store_si128(reinterpret_cast<__m128i *>(p->best + 8 * h), best[h]);
    _mm_store_si128(reinterpret_cast<__m128i *>(p->best_k + 8 * h), best_k[h]);
    _mm_store_si128(reinterpret_cast<__m128i *>(p->stop + 8 * h), stop[h]);
  }
}

// Shifts 1 .. 2 delta (n as in best_diagonal) from the best after shift 0.
template <int Step>
void later_shifts(const int8_t (*rows)[32], const uint8_t *query, int64_t qp, const uint8_t *text, int64_t tp,
                  int64_t text_limit, int64_t skip, int64_t L, int64_t X, int64_t apart, diagonal_best *b) {
  const int64_t delta = settings.delta;
  // Readable text: delta characters on the segment side of tp, the limit on the other.
  const int64_t lo = Step > 0 ? tp - delta : tp - text_limit, hi = Step > 0 ? tp + text_limit : tp + delta;
  // Lane i holds the shift s of text position tp + Step * (s + k): i = delta + Step * s.
  const int64_t window = tp - delta;
  lane_pass p;
  int64_t n = 1;
  while (n <= 2 * delta) {
    const int64_t first = b->k + skip;
    if (first >= L) return; // so for every later shift: none moves the best
    std::fill(p.live, p.live + LANES, 0);
    int64_t start[LANES]; // read only where live
    for (int64_t m = n; m <= 2 * delta; m++) {
      const int64_t s = shift_of(m), i = delta + Step * s;
      if (apart + Step * s == 0) continue; // meets itself at every cell
      start[i] = entry_sum(*b, s);
      p.live[i] = -1;
      p.drop[i] = clamp_span(-X - start[i]);
      p.raise[i] = clamp_span(b->score - start[i]);
    }
    read_lanes<Step>(rows, query + qp, text, window, first, L, lo, hi, &p);
    const int64_t from = n;
    for (n = from; n <= 2 * delta; n++) {
      const int64_t s = shift_of(n), i = delta + Step * s;
      if (!p.live[i]) continue;
      const bool raised = p.best_k[i] >= 0;
      if (raised) *b = {start[i] + p.best[i], s, p.best_k[i], true};
      if (p.stop[i] >= L - 1) return; // the shift ran through to its last cell
      if (raised) break;
    }
    n++;
  }
}
#endif

// Cell k of shift s pairs query qp + step*k with text tp + step*(s + k);
// k runs over [k_best + skip, L). Shifts are tried 0, +1, -1, ..., +delta,
// -delta until one runs through to L - 1.
template <int Step>
diagonal_best best_diagonal(const uint8_t *query, int64_t qp, const uint8_t *text, int64_t tp, int64_t text_limit,
                            int64_t skip, int64_t L, int64_t X, int64_t best, const int8_t (*byte_scores)[32][32]) {
  const int64_t delta = settings.delta;
  // Every cell of shift s pairs two bytes `apart` + step*s apart, so a
  // shift either meets itself at its first cell or never does.
  const int64_t apart = static_cast<int64_t>(reinterpret_cast<uintptr_t>(text) - reinterpret_cast<uintptr_t>(query)) +
                        tp - qp;
  diagonal_best b = {best, 0, 0, false};
#if defined(__x86_64__)
  if (lanes_fit(byte_scores, delta, L)) {
    if (apart != 0 && read_shift<Step>(query, qp, text, tp, skip, L, X, 0, 0, &b) >= L - 1) return b;
    later_shifts<Step>(byte_scores[0], query, qp, text, tp, text_limit, skip, L, X, apart, &b);
    return b;
  }
#else
  (void)byte_scores;
  (void)text_limit;
#endif
  for (int64_t n = 0; n <= 2 * delta; n++) {
    const int64_t s = shift_of(n);
    // The sum is cut below the absolute bound -X, and a diagonal stops
    // where a character would meet itself.
    const int64_t sum = n == 0 ? 0 : entry_sum(b, s);
    const int64_t first = b.k + skip;
    if (first >= L || apart + Step * s == 0) continue;
    if (read_shift<Step>(query, qp, text, tp, first, L, X, sum, s, &b) >= L - 1) break; // ran through
  }
  return b;
}

} // namespace

void left_xdrop_ungapped(const uint8_t *query, int64_t qp, int64_t query_limit, const uint8_t *text, int64_t tp,
                         int64_t text_limit, int64_t X, int64_t *best, int64_t *query_start, int64_t *text_start,
                         const int8_t (*byte_scores)[32][32]) {
  const int64_t L = std::min(query_limit, text_limit) - settings.delta;
  if (L <= 0) return;
  diagonal_best b = best_diagonal<-1>(query, qp, text, tp, text_limit, 1, L, X, *best, byte_scores);
  if (!b.found) return;
  *best = b.score;
  *query_start = qp - b.k;
  *text_start = tp - b.shift - b.k;
}

void right_xdrop_ungapped(const uint8_t *query, int64_t qp, int64_t query_limit, const uint8_t *text, int64_t tp,
                          int64_t text_limit, int64_t X, int64_t *best, int64_t *query_end, int64_t *text_end,
                          const int8_t (*byte_scores)[32][32]) {
  const int64_t L = std::min(query_limit, text_limit) - settings.delta;
  if (L <= 0) return;
  diagonal_best b = best_diagonal<1>(query, qp, text, tp, text_limit, 0, L, X, *best, byte_scores);
  if (!b.found) return;
  *best = b.score;
  *query_end = qp + b.k + 1;
  *text_end = tp + b.shift + b.k + 1;
}
