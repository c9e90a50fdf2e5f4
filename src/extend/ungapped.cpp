// ungapped.cpp -- left and right ungapped X-drop extensions over shifted diagonals.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "base/scoring.h"
#include "base/settings.h"
#include "extend/kernels.h"
#include "extend/low_codes.h"

namespace {

struct diagonal_best {
  int64_t score, shift, k; // best sum, its shift and its cell index
  bool found;              // the score was strictly raised
};

inline int64_t shift_of(int64_t n) { return n % 2 ? (n + 1) / 2 : -(n / 2); }

// The sum a later shift starts from: entered from the best cell through
// one gap of |s - s_best| characters.
inline int64_t entry_sum(const Scoring &sc, const diagonal_best &b, int64_t s) {
  return b.score + sc.gap_open + std::abs(s - b.shift) * sc.gap_extend;
}

// Shift s read cell by cell from cell `first` to L - 1, or to the first
// cell whose sum falls below the absolute bound -X. Returns the cell where
// it stopped, L when it ran through.
template <int Step>
int64_t read_shift(const int64_t *S, const uint8_t *query, int64_t qp, const uint8_t *text, int64_t tp,
                   int64_t first, int64_t L, int64_t X, int64_t sum, int64_t s, diagonal_best *b) {
  const uint8_t *q = query + qp + Step * first, *t = text + tp + Step * (s + first);
  // Whether a cell raises the best is as unpredictable as the data: kept
  // with selects rather than a branch.
  int64_t k = first, top = b->score, top_k = -1;
  for (; k < L; k++, q += Step, t += Step) {
    sum += S[(static_cast<int64_t>(*q) << SCORE_SHIFT) | *t];
    const bool up = sum > top;
    top = up ? sum : top;
    top_k = up ? k : top_k;
    if (sum < -X) break;
  }
  if (top_k >= 0) *b = {top, s, top_k, true};
  return k;
}

#if defined(__x86_64__)
// The shifts after the first read side by side, one 16-bit lane each: at
// cell k every shift pairs the same query character with one of the
// 2 delta + 1 text characters around the diagonal, so the byte-score row of
// that query character, looked up by a 16-byte text window, scores them all.
// The lanes run until each has fallen below -X, so the shifts' short,
// data-dependent runs cost a well-predicted branch per two cells instead of a
// mispredicted exit per shift.
//
// Every lane starts from the best cell known before the pass. Of the
// results only the first shift, in the scalar order, that raises the best
// or runs through counts: a raise changes where the later shifts start, so
// those are read again by a new pass.
//
// Exactness: sums are kept relative to each lane's start, at most 128 L in
// absolute value, and the thresholds are clamped to +-SPAN, beyond that.
// They are formed in 32 bits: the base clamped to +-2^30, minus at most
// 2 delta |gap extend| <= 14 * 2^20.
const int64_t LANES = 16, SPAN = 30000, MAX_CELLS = SPAN / 128 - 1, BASE_LIMIT = int64_t(1) << 30;

// Where the shifts sit in the lanes, for each delta up to 7 and direction:
// rightwards lane i reads shift i - delta, leftwards shift 15 - delta - i, so
// the text window of a cell starts delta characters before the diagonal
// (rightwards) or ends delta characters after it (leftwards) and lies in the
// readable text from the first cell on. The order is a shift's place n in the
// scalar order (2 s - 1 for s > 0, -2 s else), 0 for lanes not in use.
struct lane_layout {
  alignas(32) int16_t shift[LANES];
  alignas(32) int16_t order[LANES];
};

constexpr int16_t lane_shift_of(int step, int delta, int lane) {
  return static_cast<int16_t>(step > 0 ? lane - delta : LANES - 1 - delta - lane);
}

struct lane_layouts {
  lane_layout by[2][8]; // [rightwards][delta]
};

constexpr lane_layouts make_layouts() {
  lane_layouts all{};
  for (int right = 0; right < 2; right++)
    for (int delta = 1; delta < 8; delta++) {
      lane_layout &l = all.by[right][delta];
      for (int i = 0; i < LANES; i++) {
        const int s = lane_shift_of(right ? 1 : -1, delta, i);
        l.shift[i] = static_cast<int16_t>(s);
        l.order[i] = static_cast<int16_t>(s < -delta || s > delta || s == 0 ? 0 : s > 0 ? 2 * s - 1 : -2 * s);
      }
    }
  return all;
}

constexpr lane_layouts LANE_LAYOUTS = make_layouts();

// The text window of cell k, lane 0 first (the layouts above).
template <int Step>
inline int64_t window_start(int64_t tp, int64_t delta, int64_t k) {
  return Step > 0 ? tp - delta + k : tp + delta - (LANES - 1) - k;
}

// The cells whose window lies in the readable [lo, hi): those before the
// returned one (leftwards every cell k >= 1 ends inside hi).
template <int Step>
inline int64_t direct_end(int64_t text_limit, int64_t delta, int64_t L) {
  return std::min(L, text_limit + delta - (LANES - 1) + (Step > 0 ? 0 : 1));
}

// Read once, before any search starts.
const bool HAS_AVX2 = [] {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") != 0;
}();

inline bool lanes_fit(const Scoring &sc, int64_t delta, int64_t L) {
  const int64_t ge = sc.gap_extend;
  return delta >= 1 && 2 * delta + 1 <= LANES && L <= MAX_CELLS &&
         ge >= -(int64_t(1) << 20) && ge <= (int64_t(1) << 20);
}

#define LANE_TARGET __attribute__((target("avx2")))

inline int64_t clamp_base(int64_t v) { return std::min(BASE_LIMIT, std::max(-BASE_LIMIT, v)); }

// The 16 text codes from position `from`, direct when they lie within the
// readable [lo, hi); lanes outside it are not in use and may hold anything.
// Near an end of a range of at least 16 codes, the 16 codes at that end are
// moved into place (a copy through memory would stall the load on the byte
// stores); a shorter range is copied with zeros.
LANE_TARGET inline __m128i text_window(const uint8_t *text, int64_t from, int64_t lo, int64_t hi) {
  if (from >= lo && from + LANES <= hi) return _mm_loadu_si128(reinterpret_cast<const __m128i *>(text + from));
  if (hi - lo >= LANES) {
    const int64_t base = std::min(std::max(from, lo), hi - LANES);
    // Lane i takes code from + i - base of the load: a negative index gives 0.
    const int8_t moved = static_cast<int8_t>(std::min<int64_t>(LANES, std::max<int64_t>(-LANES, from - base)));
    const __m128i index = _mm_add_epi8(_mm_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15),
                                       _mm_set1_epi8(moved));
    return _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(text + base)), index);
  }
  alignas(16) uint8_t copy[LANES] = {};
  for (int64_t i = std::max<int64_t>(0, lo - from); i < LANES && from + i < hi; i++) copy[i] = text[from + i];
  return _mm_load_si128(reinterpret_cast<const __m128i *>(copy));
}

// Thresholds base - |shift - s_best| * ge per lane (away: the distances),
// clamped to +-SPAN.
LANE_TARGET inline __m256i lane_thresholds(__m256i away, int64_t base, int64_t ge) {
  const __m256i low = _mm256_set1_epi16(-SPAN), high = _mm256_set1_epi16(SPAN);
  // The usual costs: distances are at most 15, so base - away ge stays
  // within 16 bits and is formed there.
  if (base > -(1 << 14) && base < (1 << 14) && ge > -(1 << 10) && ge < (1 << 10)) {
    const __m256i t = _mm256_sub_epi16(_mm256_set1_epi16(static_cast<int16_t>(base)),
                                       _mm256_mullo_epi16(away, _mm256_set1_epi16(static_cast<int16_t>(ge))));
    return _mm256_max_epi16(low, _mm256_min_epi16(high, t));
  }
  const __m256i b = _mm256_set1_epi32(static_cast<int32_t>(clamp_base(base)));
  const __m256i g = _mm256_set1_epi32(static_cast<int32_t>(ge));
  const __m256i a = _mm256_sub_epi32(b, _mm256_mullo_epi32(_mm256_cvtepi16_epi32(_mm256_castsi256_si128(away)), g));
  const __m256i c =
      _mm256_sub_epi32(b, _mm256_mullo_epi32(_mm256_cvtepi16_epi32(_mm256_extracti128_si256(away, 1)), g));
  // The pack works within 128-bit halves; the permute restores lane order.
  const __m256i packed = _mm256_permute4x64_epi64(_mm256_packs_epi32(a, c), _MM_SHUFFLE(3, 1, 2, 0));
  return _mm256_max_epi16(low, _mm256_min_epi16(high, packed));
}

// The state of the lanes in a pass: sums, bests, least sums, the lanes
// running and those running as the last cell was read, and the text codes
// seen.
struct lanes {
  __m256i sum, best, least, running, entering;
  __m128i seen;
};

// One cell in every lane: the text codes scored against the query
// character's byte row. Upper: only the row's first half, for codes below
// 16 (upper case); the codes are kept in `seen` to tell.
template <bool Upper>
LANE_TARGET inline __attribute__((always_inline)) void read_cell(lanes *l, __m128i codes, const int8_t *row,
                                                                 __m256i pin, __m256i floor) {
  __m128i scores = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(row)), codes);
  if (Upper) {
    l->seen = _mm_or_si128(l->seen, codes);
  } else {
    const __m128i high = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(row + 16)), codes);
    scores = _mm_blendv_epi8(scores, high, _mm_slli_epi16(codes, 3)); // code bit 4 picks the half
  }
  l->sum = _mm256_add_epi16(l->sum, _mm256_cvtepi8_epi16(scores));
  l->best = _mm256_max_epi16(l->best, _mm256_blendv_epi8(pin, l->sum, l->running));
  l->least = _mm256_min_epi16(l->least, l->sum);
  l->entering = l->running;
  l->running = _mm256_cmpgt_epi16(l->least, floor);
}

// The cells of a pass from `first` until every lane has stopped or L;
// returns the last cell read, or -1 when Upper met a code of 16 or more.
// Two cells between the tests while both windows are direct: cells read
// past a lane's stop change nothing in it.
template <int Step, bool Upper>
LANE_TARGET inline __attribute__((always_inline)) int64_t read_lanes(lanes *l, const int8_t (*rows)[32],
                                                                     const uint8_t *q, const uint8_t *text,
                                                                     int64_t tp, int64_t delta, int64_t first,
                                                                     int64_t L, int64_t direct, int64_t lo,
                                                                     int64_t hi, __m256i pin, __m256i floor) {
  int64_t k = first;
  bool stopped = false;
  // One index j = Step k for both reads: cell k's window is w + j.
  const uint8_t *w = text + window_start<Step>(tp, delta, 0);
  for (int64_t j = Step * k; Step > 0 ? j + 1 < direct : j - 1 > -direct; j += 2 * Step) {
    read_cell<Upper>(l, _mm_loadu_si128(reinterpret_cast<const __m128i *>(w + j)), rows[q[j]], pin, floor);
    read_cell<Upper>(l, _mm_loadu_si128(reinterpret_cast<const __m128i *>(w + j + Step)), rows[q[j + Step]], pin,
                     floor);
    if (_mm256_testz_si256(l->running, l->running)) {
      k = Step * j + 1, stopped = true;
      break;
    }
    k = Step * j + 2;
  }
  for (; !stopped && k < L; k++) {
    const int64_t from = window_start<Step>(tp, delta, k);
    read_cell<Upper>(l,
                     k < direct ? _mm_loadu_si128(reinterpret_cast<const __m128i *>(text + from))
                                : text_window(text, from, lo, hi),
                     rows[q[Step * k]], pin, floor);
    if (_mm256_testz_si256(l->running, l->running)) break; // every lane has stopped
  }
  if (Upper && !_mm_testz_si128(l->seen, _mm_set1_epi8(16))) return -1;
  return k;
}

// The cell where shift s first reaches `top` from `first` on, the sum
// taken relative to its start: the cell of its best, since only a strict
// raise reaches a new value (read again only for the rare shift that
// raises the best, which spares the lanes a best cell of their own).
template <int Step>
int64_t cell_reaching(const int8_t (*rows)[32], const uint8_t *query, int64_t qp, const uint8_t *text, int64_t tp,
                      int64_t s, int64_t first, int64_t top) {
  int64_t sum = 0, k = first;
  for (const uint8_t *q = query + qp + Step * k, *t = text + tp + Step * (s + k);; k++, q += Step, t += Step)
    if ((sum += rows[*q][*t]) == top) return k;
}

// Shifts 1 .. 2 delta (n as in best_diagonal) from the best after shift 0,
// in the lanes of LANE_LAYOUTS; lane i reads text window_start(k) + i.
template <int Step>
LANE_TARGET inline __attribute__((always_inline)) void lane_shifts(const Scoring &sc, const int8_t (*rows)[32], const uint8_t *query, int64_t qp,
                             const uint8_t *text, int64_t tp, int64_t text_limit, int64_t skip, int64_t L, int64_t X,
                             int64_t apart, diagonal_best *b, int64_t from_n = 1) {
  const int64_t delta = settings.delta, go = sc.gap_open, ge = sc.gap_extend;
  // Readable text: delta characters on the segment side of tp, the limit on the other.
  const int64_t lo = Step > 0 ? tp - delta : tp - text_limit, hi = Step > 0 ? tp + text_limit : tp + delta;
  const int64_t direct = direct_end<Step>(text_limit, delta, L);
  const uint8_t *q = query + qp;
  const lane_layout &layout = LANE_LAYOUTS.by[Step > 0][delta];
  const __m256i lane_shift = _mm256_load_si256(reinterpret_cast<const __m256i *>(layout.shift));
  const __m256i lane_order = _mm256_load_si256(reinterpret_cast<const __m256i *>(layout.order));
  const __m256i one = _mm256_set1_epi16(1), pin = _mm256_set1_epi16(INT16_MIN);
  // The shift that meets itself (apart + Step s = 0) never runs; none when
  // apart is beyond the lanes.
  const int64_t meets = -Step * apart;
  const __m256i itself = meets >= -delta && meets <= delta
                             ? _mm256_cmpeq_epi16(lane_shift, _mm256_set1_epi16(static_cast<int16_t>(meets)))
                             : _mm256_setzero_si256();
  for (int64_t n = from_n; n <= 2 * delta;) {
    const int64_t first = b->k + skip;
    if (first >= L) return; // so for every later shift: none moves the best
    const __m256i ran =
        _mm256_andnot_si256(itself, _mm256_cmpgt_epi16(lane_order, _mm256_set1_epi16(static_cast<int16_t>(n - 1))));
    const __m256i away =
        _mm256_abs_epi16(_mm256_sub_epi16(lane_shift, _mm256_set1_epi16(static_cast<int16_t>(b->shift))));
    // A shift starts at b + go + |s - s_best| ge: it stops below -X and
    // raises the best above b, both taken relative to that start.
    const __m256i drop = lane_thresholds(away, -X - b->score - go, ge);
    const __m256i start = lane_thresholds(away, -go, ge);
    // A lane runs while the least of its sums so far is at least its drop;
    // the lanes not run start with the least below every drop. The sums,
    // taken relative to each lane's start, stay within +-128 L: plain
    // adds. The best, the sums and the least are chains of one operation
    // per cell.
    const __m256i floor = _mm256_sub_epi16(drop, one); // drop >= -SPAN
    const lanes fresh = {_mm256_setzero_si256(), start,
                         _mm256_blendv_epi8(pin, _mm256_set1_epi16(INT16_MAX), ran), ran, ran, _mm_setzero_si128()};
    lanes l = fresh;
    int64_t k = read_lanes<Step, true>(&l, rows, q, text, tp, delta, first, L, direct, lo, hi, pin, floor);
    if (k < 0) {
      l = fresh;
      k = read_lanes<Step, false>(&l, rows, q, text, tp, delta, first, L, direct, lo, hi, pin, floor);
    }
    // A lane ran through when it was still running as it read cell L - 1.
    const __m256i through = k >= L - 1 ? l.entering : _mm256_setzero_si256();
    const __m256i raised = _mm256_cmpgt_epi16(l.best, start);
    // The first lane in order that raised the best or ran through; nearly
    // always there is none.
    const __m256i event = _mm256_or_si256(raised, through);
    if (_mm256_testz_si256(event, event)) return;
    const __m256i keyed = _mm256_or_si256(_mm256_andnot_si256(event, _mm256_set1_epi16(-1)), lane_order);
    const __m128i m0 = _mm_minpos_epu16(_mm256_castsi256_si128(keyed));
    const __m128i m1 = _mm_minpos_epu16(_mm256_extracti128_si256(keyed, 1));
    const unsigned k0 = static_cast<unsigned>(_mm_extract_epi16(m0, 0));
    const unsigned k1 = static_cast<unsigned>(_mm_extract_epi16(m1, 0));
    const unsigned key = std::min(k0, k1);
    const unsigned at = k0 <= k1 ? static_cast<unsigned>(_mm_extract_epi16(m0, 1))
                                 : 8 + static_cast<unsigned>(_mm_extract_epi16(m1, 1));
    alignas(32) int16_t lane_best[LANES], lane_raised[LANES], lane_through[LANES];
    _mm256_store_si256(reinterpret_cast<__m256i *>(lane_best), l.best);
    _mm256_store_si256(reinterpret_cast<__m256i *>(lane_raised), raised);
    _mm256_store_si256(reinterpret_cast<__m256i *>(lane_through), through);
    if (lane_raised[at]) {
      const int64_t s = layout.shift[at];
      *b = {entry_sum(sc, *b, s) + lane_best[at], s, cell_reaching<Step>(rows, query, qp, text, tp, s, first, lane_best[at]),
            true};
    }
    if (lane_through[at]) return; // the shift ran through to its last cell
    n = key + 1;
  }
}

// Whether every entry lies within +-7: v + 7 within 0 .. 14.
LANE_TARGET inline __attribute__((always_inline)) bool small_entries(__m128i v) {
  return _mm_testz_si128(_mm_subs_epu8(_mm_add_epi8(v, _mm_set1_epi8(7)), _mm_set1_epi8(14)), _mm_set1_epi8(-1));
}

inline int16_t clamp16(int64_t v) { return static_cast<int16_t>(std::min<int64_t>(SPAN, std::max<int64_t>(-SPAN, v))); }

// What read_first_shift needs beyond the flank, built once for both flanks
// of a segment: the scores of the four bases (codes below 4), entry (x, y)
// at byte 4 x + y of one register, whether every entry lies within +-7,
// and -X clamped to +-SPAN in every lane.
struct base_table {
  __m128i bases;
  bool small;
  __m256i drop;
};

LANE_TARGET inline __attribute__((always_inline)) base_table make_base_table(const int8_t (*rows)[32], int64_t X) {
  auto row4 = [&](int x) {
    int32_t v;
    std::memcpy(&v, rows[x], sizeof v);
    return v;
  };
  const __m128i bases = _mm_setr_epi32(row4(0), row4(1), row4(2), row4(3));
  return {bases, small_entries(bases), _mm256_set1_epi16(clamp16(-X))};
}

// The largest sum in lanes 0 .. end and its first lane: the smallest of
// 0x7FFF - sum, lanes past end set to the largest.
LANE_TARGET inline __attribute__((always_inline)) int largest_sum(__m256i r, int end, int *lane) {
  const __m256i past = _mm256_cmpgt_epi16(_mm256_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15),
                                          _mm256_set1_epi16(static_cast<int16_t>(end)));
  const __m256i flipped = _mm256_or_si256(_mm256_sub_epi16(_mm256_set1_epi16(0x7FFF), r), past);
  const __m128i m0 = _mm_minpos_epu16(_mm256_castsi256_si128(flipped));
  const __m128i m1 = _mm_minpos_epu16(_mm256_extracti128_si256(flipped, 1));
  const int v0 = _mm_extract_epi16(m0, 0), v1 = _mm_extract_epi16(m1, 0);
  *lane = v0 <= v1 ? _mm_extract_epi16(m0, 1) : 8 + _mm_extract_epi16(m1, 1);
  return 0x7FFF - std::min(v0, v1);
}

// Shift 0 read sixteen cells at a time while every code of a group is below
// 8, then cell by cell as read_shift from where the groups stopped. A
// group's scores (low_codes.h) are summed up the lanes onto the sum before
// the group: at most 128 L in absolute value, so -X and the best are
// clamped to +-SPAN without changing a comparison. The group ends at its
// first lane below -X; the best is raised by the first lane that holds the
// largest sum up to there, if it beats the best (ties keep the earlier cell).
template <int Step>
LANE_TARGET inline __attribute__((always_inline)) int64_t read_first_shift(const base_table &bt, const int8_t (*rows)[32], const int64_t *S, const uint8_t *query, int64_t qp,
                                     const uint8_t *text, int64_t tp, int64_t first, int64_t L, int64_t X,
                                     diagonal_best *b) {
  const __m128i reverse = _mm_setr_epi8(15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0);
  const __m256i zero = _mm256_setzero_si256();
  const __m256i drop = bt.drop;
  __m256i sum = zero, top = _mm256_set1_epi16(clamp16(b->score)); // sum: in every lane
  int64_t k = first, top_k = -1;
  // The four bases (codes below 4) first, one byte shuffle per group.
  const __m128i bases = bt.bases;
  if (bt.small) {
    // The entries are within +-7, so the sums of a group's cells stay
    // within +-112: summed up the lanes in bytes, no widening on the way to
    // the tests, which decide sooner. The thresholds, taken relative to the
    // sum before the group, are cut to bytes by saturation, which changes
    // no comparison with a sum within +-112.
    const __m128i drop16 = _mm256_castsi256_si128(drop);
    __m128i before = _mm_setzero_si128(), top16 = _mm256_castsi256_si128(top);
    __m128i drop8 = _mm_packs_epi16(drop16, drop16), top8 = _mm_packs_epi16(top16, top16);
    for (; k + 16 <= L; k += 16) {
      const __m128i qv = _mm_loadu_si128(reinterpret_cast<const __m128i *>(query + qp + (Step > 0 ? k : -k - 15)));
      const __m128i tv = _mm_loadu_si128(reinterpret_cast<const __m128i *>(text + tp + (Step > 0 ? k : -k - 15)));
      // Another code: the groups below take over from here.
      if (_mm_movemask_epi8(_mm_cmpgt_epi8(_mm_or_si128(qv, tv), _mm_set1_epi8(3)))) break;
      // Codes below 4: q << 2 stays within its byte.
      __m128i p = _mm_shuffle_epi8(bases, _mm_or_si128(_mm_slli_epi16(qv, 2), tv));
      if (Step < 0) p = _mm_shuffle_epi8(p, reverse);
      p = _mm_add_epi8(p, _mm_slli_si128(p, 1));
      p = _mm_add_epi8(p, _mm_slli_si128(p, 2));
      p = _mm_add_epi8(p, _mm_slli_si128(p, 4));
      p = _mm_add_epi8(p, _mm_slli_si128(p, 8));
      const uint32_t stops = static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpgt_epi8(drop8, p)));
      const uint32_t ups = static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpgt_epi8(p, top8)));
      const int end = stops ? __builtin_ctz(stops) : 15; // the last lane read
      if (ups & ((2u << end) - 1)) {
        int lane;
        top16 = _mm_set1_epi16(static_cast<int16_t>(
            largest_sum(_mm256_add_epi16(_mm256_cvtepi8_epi16(p), _mm256_broadcastsi128_si256(before)), end, &lane)));
        top_k = k + lane;
      }
      if (stops) {
        if (top_k >= 0) *b = {static_cast<int16_t>(_mm_cvtsi128_si32(top16)), 0, top_k, true};
        return k + end;
      }
      // Byte 15 (the group's sum) widened into every lane of the sum before.
      before = _mm_add_epi16(before, _mm_cvtepi8_epi16(_mm_shuffle_epi8(p, _mm_set1_epi8(15))));
      const __m128i d = _mm_subs_epi16(drop16, before), u = _mm_subs_epi16(top16, before);
      drop8 = _mm_packs_epi16(d, d);
      top8 = _mm_packs_epi16(u, u);
    }
    sum = _mm256_broadcastsi128_si256(before);
    top = _mm256_broadcastsi128_si256(top16);
  }
  __m128i table[4];
  low_code_table(rows, table);
  for (; k + 16 <= L; k += 16) {
    // Lane i: cell k + i (leftwards the loads are read backwards, after scoring).
    const __m128i qv = _mm_loadu_si128(reinterpret_cast<const __m128i *>(query + qp + (Step > 0 ? k : -k - 15)));
    const __m128i tv = _mm_loadu_si128(reinterpret_cast<const __m128i *>(text + tp + (Step > 0 ? k : -k - 15)));
    if (low_codes_exceeded(qv, tv)) break;
    __m128i scores = low_code_scores(table, qv, tv, _mm_setzero_si128());
    if (Step < 0) scores = _mm_shuffle_epi8(scores, reverse);
    __m256i r = _mm256_cvtepi8_epi16(scores);
    // Sums up the lanes: one, two, four within each half, then the low half's last into the high half.
    r = _mm256_add_epi16(r, _mm256_alignr_epi8(r, zero, 14));
    r = _mm256_add_epi16(r, _mm256_alignr_epi8(r, zero, 12));
    r = _mm256_add_epi16(r, _mm256_alignr_epi8(r, zero, 8));
    const __m256i carry = _mm256_shuffle_epi32(_mm256_shufflehi_epi16(r, 0xFF), 0xFF);
    r = _mm256_add_epi16(_mm256_add_epi16(r, sum), _mm256_permute2x128_si256(carry, zero, 0x02));
    // Two bits per lane in the byte masks.
    const uint32_t stops = static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpgt_epi16(drop, r)));
    const uint32_t ups = static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpgt_epi16(r, top)));
    const int end = stops ? __builtin_ctz(stops) / 2 : 15; // the last lane read
    const uint32_t upto = end == 15 ? ~0u : (1u << (2 * end + 2)) - 1;
    if (ups & upto) {
      int lane;
      top = _mm256_set1_epi16(static_cast<int16_t>(largest_sum(r, end, &lane)));
      top_k = k + lane;
    }
    if (stops) {
      if (top_k >= 0) *b = {static_cast<int16_t>(_mm256_cvtsi256_si32(top)), 0, top_k, true};
      return k + end;
    }
    sum = _mm256_permute4x64_epi64(_mm256_shufflehi_epi16(r, 0xFF), 0xFF); // lane 15 in every lane
  }
  if (top_k >= 0) *b = {static_cast<int16_t>(_mm256_cvtsi256_si32(top)), 0, top_k, true};
  return read_shift<Step>(S, query, qp, text, tp, k, L, X, static_cast<int16_t>(_mm256_cvtsi256_si32(sum)), 0, b);
}
// The first pass of lane_shifts on the usual path: the best still on
// shift 0, the usual costs (|go| + 15 |ge| < 2^13 + 15 * 2^10 and
// |base| < 2^13, so both thresholds lie within +-SPAN and are formed in
// 16 bits without clamps), upper-case text. 0 when no lane of that pass
// raises the best, so that no later shift can move it (a lane that ran
// through without a raise only ends the search, as a pass without an event
// does); else, if the pass ended before cell L - 1, the lanes that may have
// raised it (two bits per lane); -1 leaves everything to lane_shifts.
template <int Step>
LANE_TARGET inline __attribute__((always_inline)) int64_t quiet_first_pass(const Scoring &sc, const int8_t (*rows)[32],
                                                                        const uint8_t *q, const uint8_t *t,
                                                                        int64_t text_limit, int64_t first, int64_t L,
                                                                        int64_t X, int64_t apart, int64_t best) {
  const int64_t delta = settings.delta, go = sc.gap_open, ge = sc.gap_extend;
  const int64_t base = -X - best - go;
  if (!(go > -(1 << 13) && go < (1 << 13) && ge > -(1 << 10) && ge < (1 << 10) && base > -(1 << 13) &&
        base < (1 << 13)))
    return -1;
  const lane_layout &layout = LANE_LAYOUTS.by[Step > 0][delta];
  const __m256i lane_shift = _mm256_load_si256(reinterpret_cast<const __m256i *>(layout.shift));
  const __m256i lane_order = _mm256_load_si256(reinterpret_cast<const __m256i *>(layout.order));
  const __m256i pin = _mm256_set1_epi16(INT16_MIN);
  const int64_t meets = -Step * apart;
  const __m256i itself = meets >= -delta && meets <= delta
                             ? _mm256_cmpeq_epi16(lane_shift, _mm256_set1_epi16(static_cast<int16_t>(meets)))
                             : _mm256_setzero_si256();
  const __m256i ran = _mm256_andnot_si256(itself, _mm256_cmpgt_epi16(lane_order, _mm256_setzero_si256()));
  const __m256i cost = _mm256_mullo_epi16(_mm256_abs_epi16(lane_shift), _mm256_set1_epi16(static_cast<int16_t>(ge)));
  const __m256i drop = _mm256_sub_epi16(_mm256_set1_epi16(static_cast<int16_t>(base)), cost);
  const __m256i start = _mm256_sub_epi16(_mm256_set1_epi16(static_cast<int16_t>(-go)), cost);
  const __m256i floor = _mm256_sub_epi16(drop, _mm256_set1_epi16(1));
  // Only "no lane raised" is asked, so the best is the plain maximum of a
  // lane's sums, also those read after it stopped: it can only flag more
  // (a flagged pass is read again exactly), and a lane's state is then
  // wanted only at the tests, every two cells. The lanes not run start
  // stopped: least ran ^ INT16_MIN is INT16_MAX in the lanes run,
  // INT16_MIN in the others.
  __m256i sum = _mm256_setzero_si256(), top = pin, least = _mm256_xor_si256(ran, pin);
  __m128i seen = _mm_setzero_si128();
  const int64_t direct = direct_end<Step>(text_limit, delta, L);
  const uint8_t *w = t + window_start<Step>(0, delta, 0);
  int64_t last = 0; // the last cell read
  for (int64_t j = Step * first;; j += 2 * Step) {
    // A pass that would read past the direct windows: left to lane_shifts.
    if (Step > 0 ? j + 1 >= direct : j - 1 <= -direct) return -1;
    const __m128i c0 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(w + j));
    const __m128i c1 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(w + j + Step));
    seen = _mm_or_si128(seen, _mm_or_si128(c0, c1));
    sum = _mm256_add_epi16(sum, _mm256_cvtepi8_epi16(_mm_shuffle_epi8(
                                    _mm_loadu_si128(reinterpret_cast<const __m128i *>(rows[q[j]])), c0)));
    top = _mm256_max_epi16(top, sum);
    least = _mm256_min_epi16(least, sum);
    sum = _mm256_add_epi16(sum, _mm256_cvtepi8_epi16(_mm_shuffle_epi8(
                                    _mm_loadu_si128(reinterpret_cast<const __m128i *>(rows[q[j + Step]])), c1)));
    top = _mm256_max_epi16(top, sum);
    least = _mm256_min_epi16(least, sum);
    const __m256i running = _mm256_cmpgt_epi16(least, floor);
    if (_mm256_testz_si256(running, running)) {
      last = Step * j + 1;
      break;
    }
  }
  if (!_mm_testz_si128(seen, _mm_set1_epi8(16))) return -1; // lower case: the full rows
  const __m256i raised = _mm256_and_si256(_mm256_cmpgt_epi16(top, start), ran);
  if (_mm256_testz_si256(raised, raised)) return 0;
  // A lane alive at cell L - 1 may have run through: an event of its own.
  if (last >= L - 1) return -1;
  // One bit per lane.
  return static_cast<uint32_t>(
      _mm_movemask_epi8(_mm_packs_epi16(_mm256_castsi256_si128(raised), _mm256_extracti128_si256(raised, 1))));
}

// The rare flanks whose first pass has an event: the passes from shift
// from_n on (n as in best_diagonal), out of the usual path.
template <int Step>
LANE_TARGET __attribute__((noinline)) void all_lane_shifts(const Scoring &sc, const int8_t (*rows)[32],
                                                           const uint8_t *q, const uint8_t *t, int64_t text_limit,
                                                           int64_t skip, int64_t L, int64_t X, int64_t apart,
                                                           diagonal_best *b, int64_t from_n) {
  lane_shifts<Step>(sc, rows, q, 0, t, 0, text_limit, skip, L, X, apart, b, from_n);
}

// The same out of line, for the segments whose two first passes cannot be
// read together.
template <int Step>
LANE_TARGET __attribute__((noinline)) int64_t lone_first_pass(const Scoring &sc, const int8_t (*rows)[32],
                                                              const uint8_t *q, const uint8_t *t,
                                                              int64_t text_limit, int64_t first, int64_t L,
                                                              int64_t X, int64_t apart, int64_t best) {
  return quiet_first_pass<Step>(sc, rows, q, t, text_limit, first, L, X, apart, best);
}

// Both flanks' lanes side by side in bytes: the left flank's 16 lanes in
// bytes 0 .. 15 (the layout of LANE_LAYOUTS leftwards), the right flank's
// in bytes 16 .. 31. run: the lanes of shifts 1 .. delta in absolute value;
// away: their |shift| (0 for the others) in 16 bits, ordered so that one
// pack of away[0] and away[1] gives the byte order.
struct pair_layout {
  alignas(32) int8_t shift[2 * LANES];
  alignas(32) int8_t run[2 * LANES];
  alignas(32) int16_t away[2][LANES];
};

constexpr std::array<pair_layout, 8> make_pair_layouts() {
  std::array<pair_layout, 8> all{};
  for (int delta = 1; delta < 8; delta++) {
    pair_layout &l = all[delta];
    for (int right = 0; right < 2; right++)
      for (int i = 0; i < LANES; i++) {
        const int s = lane_shift_of(right ? 1 : -1, delta, i);
        const bool used = s != 0 && s >= -delta && s <= delta;
        l.shift[LANES * right + i] = static_cast<int8_t>(s);
        l.run[LANES * right + i] = static_cast<int8_t>(used ? -1 : 0);
        l.away[i / 8][8 * right + i % 8] = static_cast<int16_t>(used ? (s < 0 ? -s : s) : 0);
      }
  }
  return all;
}

constexpr std::array<pair_layout, 8> PAIR_LAYOUTS = make_pair_layouts();

// The byte lanes of both flanks (pair_layout): sums, their maxima and
// least values, the text codes seen.
struct pair_lanes {
  __m256i sum, top, least, seen;
};

// One cell of both flanks: the text windows wl (left) and wr (right)
// scored against the rows of query codes cl and cr.
LANE_TARGET inline __attribute__((always_inline)) void pair_cell(const int8_t (*rows)[32], const uint8_t *wl,
                                                                 uint8_t cl, const uint8_t *wr, uint8_t cr,
                                                                 pair_lanes *l) {
  const __m256i codes =
      _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i *>(wl))),
                              _mm_loadu_si128(reinterpret_cast<const __m128i *>(wr)), 1);
  const __m256i row =
      _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i *>(rows[cl]))),
                              _mm_loadu_si128(reinterpret_cast<const __m128i *>(rows[cr])), 1);
  l->seen = _mm256_or_si256(l->seen, codes);
  l->sum = _mm256_adds_epi8(l->sum, _mm256_shuffle_epi8(row, codes));
  l->top = _mm256_max_epi8(l->top, l->sum);
  l->least = _mm256_min_epi8(l->least, l->sum);
}

// The first passes of the lanes of both flanks of a segment read together,
// each answered as quiet_first_pass answers it (flagged[0] left, [1]
// right): one loop, so one hard-to-guess exit per segment instead of two,
// and one set-up. f*, b*, a*: the flank's first cell, its best after shift
// 0, its apart. False, with nothing answered, when they do not fit: the
// costs outside the byte bounds below, or a pass that would read past the
// direct windows.
//
// Exactness in bytes: sums relative to each lane's start, added with
// saturation. Every lane's start threshold -go - |s| ge and drop
// -X - best - go - |s| ge lie within -127 .. 126 (both are linear in |s|,
// so |s| = 1 and delta bound them), so a lane that has not raised the best
// holds its sums exactly while it runs (they lie between its drop and its
// start) and stops at the same cell. A lane that raised it is flagged
// (a sum saturated at 127 still lies above its start) and read again
// exactly; it may look stopped early, so the caller tests whether the
// shift that raised the best ran through. A flank whose lanes have all
// stopped goes on being read while the other's run: as in quiet_first_pass,
// that can only flag more. The cell of a flank's last test (its last
// read) bounds where its own pass ended.
LANE_TARGET inline __attribute__((always_inline)) bool quiet_first_passes(
    const Scoring &sc, const int8_t (*rows)[32], int64_t X, const uint8_t *ql, const uint8_t *tl, int64_t text_limit_l,
    int64_t Ll, int64_t fl, int64_t bl, int64_t al, const uint8_t *qr, const uint8_t *tr, int64_t text_limit_r,
    int64_t Lr, int64_t fr, int64_t br, int64_t ar, int64_t flagged[2]) {
  const int64_t delta = settings.delta, go = sc.gap_open, ge = sc.gap_extend;
  if (!(go > -(1 << 13) && go < (1 << 13) && ge > -(1 << 10) && ge < (1 << 10))) return false;
  const int64_t basel = -X - bl - go, baser = -X - br - go;
  // The costs |s| ge lie between those of |s| = 1 and delta.
  const int64_t least_cost = std::min(ge, delta * ge), most_cost = std::max(ge, delta * ge);
  if (-go - most_cost < -127 || -go - least_cost > 126 || std::min(basel, baser) - most_cost < -127 ||
      std::max(basel, baser) - least_cost > 126)
    return false;
  const int64_t room =
      std::min(direct_end<-1>(text_limit_l, delta, Ll) - fl, direct_end<1>(text_limit_r, delta, Lr) - fr) - 1;
  const pair_layout &layout = PAIR_LAYOUTS[delta];
  const __m256i ge16 = _mm256_set1_epi16(static_cast<int16_t>(ge)), go16 = _mm256_set1_epi16(static_cast<int16_t>(-go));
  const __m256i cost0 = _mm256_mullo_epi16(_mm256_load_si256(reinterpret_cast<const __m256i *>(layout.away[0])), ge16);
  const __m256i cost1 = _mm256_mullo_epi16(_mm256_load_si256(reinterpret_cast<const __m256i *>(layout.away[1])), ge16);
  const __m256i start = _mm256_packs_epi16(_mm256_sub_epi16(go16, cost0), _mm256_sub_epi16(go16, cost1));
  // floor = drop - 1: a lane runs while the least of its sums is above it.
  const __m256i base = _mm256_set_m128i(_mm_set1_epi16(static_cast<int16_t>(baser - 1)),
                                        _mm_set1_epi16(static_cast<int16_t>(basel - 1)));
  const __m256i floor = _mm256_packs_epi16(_mm256_sub_epi16(base, cost0), _mm256_sub_epi16(base, cost1));
  // The shift that meets itself never runs (127: no lane's shift).
  auto meets = [&](int64_t m) { return static_cast<char>(m >= -delta && m <= delta ? m : 127); };
  const __m256i itself = _mm256_cmpeq_epi8(_mm256_load_si256(reinterpret_cast<const __m256i *>(layout.shift)),
                                           _mm256_set_m128i(_mm_set1_epi8(meets(-ar)), _mm_set1_epi8(meets(al))));
  const __m256i ran = _mm256_andnot_si256(itself, _mm256_load_si256(reinterpret_cast<const __m256i *>(layout.run)));
  // As in quiet_first_pass: a plain maximum; the lanes not run start stopped.
  const __m256i pin = _mm256_set1_epi8(-128);
  pair_lanes l = {_mm256_setzero_si256(), pin, _mm256_xor_si256(ran, pin), _mm256_setzero_si256()};
  // Cell k's windows: left tl + delta - 15 - k, right tr - delta + k.
  const uint8_t *wl = tl + (delta - (LANES - 1)) - fl, *wr = tr - delta + fr, *pl = ql - fl, *pr = qr + fr;
  int64_t i = 0;
  for (;; i += 2) {
    if (i >= room) return false;
    pair_cell(rows, wl - i, pl[-i], wr + i, pr[i], &l);
    pair_cell(rows, wl - i - 1, pl[-i - 1], wr + i + 1, pr[i + 1], &l);
    const __m256i running = _mm256_cmpgt_epi8(l.least, floor);
    if (_mm256_testz_si256(running, running)) break;
  }
  // Code bit 4 (lower case) into each byte's top bit.
  const uint32_t lower = static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_slli_epi16(l.seen, 3)));
  const uint32_t raised = static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_and_si256(_mm256_cmpgt_epi8(l.top, start), ran)));
  auto answer = [](uint32_t low, uint32_t up, int64_t last, int64_t L) -> int64_t {
    return low ? -1 : !up ? 0 : last >= L - 1 ? -1 : static_cast<int64_t>(up);
  };
  flagged[0] = answer(lower & 0xFFFF, raised & 0xFFFF, fl + i + 1, Ll);
  flagged[1] = answer(lower >> 16, raised >> 16, fr + i + 1, Lr);
  return true;
}

// Shift 0 of a flank alone first: it raises the best most often, which
// would make the lanes read again. q and t point at the start pair. False
// when the search is over: shift 0 ran through, or no later shift has a
// cell to read.
template <int Step>
LANE_TARGET inline __attribute__((always_inline)) bool lane_first_shift(const base_table &bt, const Scoring &sc,
                                                                        const int8_t (*rows)[32], const uint8_t *q,
                                                                        const uint8_t *t, int64_t skip, int64_t L,
                                                                        int64_t X, int64_t apart, diagonal_best *b) {
  if (apart != 0 && read_first_shift<Step>(bt, rows, sc.substitution_matrix, q, 0, t, 0, skip, L, X, b) >= L - 1)
    return false;
  return b->k + skip < L;
}

// The shifts after the first, given the answer of the lanes' first pass
// (quiet_first_pass): none, the lanes that may have raised the best, or
// the general code.
template <int Step>
LANE_TARGET inline __attribute__((always_inline)) void lane_later_shifts(const Scoring &sc, const int8_t (*rows)[32],
                                                                         const uint8_t *q, const uint8_t *t,
                                                                         int64_t text_limit, int64_t skip, int64_t L,
                                                                         int64_t X, int64_t apart, int64_t flagged,
                                                                         diagonal_best *b) {
  if (flagged == 0) return;
  int64_t from_n = 1;
  if (flagged > 0) {
    // The lanes that may have raised the best, each read alone in the
    // scalar order: the first that does is the pass's first event (no other
    // ran through), and every shift after it is read from the new best.
    const int64_t delta = settings.delta, first = b->k + skip;
    for (; from_n <= 2 * delta; from_n++) {
      const int64_t s = shift_of(from_n);
      if (!((flagged >> (Step > 0 ? s + delta : LANES - 1 - delta - s)) & 1)) continue;
      diagonal_best c = {b->score, b->shift, b->k, false};
      const int64_t end = read_shift<Step>(sc.substitution_matrix, q, 0, t, 0, first, L, X, entry_sum(sc, *b, s), s, &c);
      if (c.found) {
        *b = c;
        if (end >= L - 1) return; // it ran through
        break;
      }
    }
    if (++from_n > 2 * delta) return;
  }
  // A copy goes out of line, so that *b can stay in registers.
  diagonal_best again = *b;
  all_lane_shifts<Step>(sc, rows, q, t, text_limit, skip, L, X, apart, &again, from_n);
  *b = again;
}

template <int Step>
LANE_TARGET inline __attribute__((always_inline)) void lane_diagonal(const base_table &bt, const Scoring &sc,
                                                                     const int8_t (*rows)[32], const uint8_t *q,
                                                                     const uint8_t *t, int64_t text_limit,
                                                                     int64_t skip, int64_t L, int64_t X,
                                                                     int64_t apart, diagonal_best *b) {
  if (!lane_first_shift<Step>(bt, sc, rows, q, t, skip, L, X, apart, b)) return;
  const int64_t flagged = quiet_first_pass<Step>(sc, rows, q, t, text_limit, b->k + skip, L, X, apart, b->score);
  lane_later_shifts<Step>(sc, rows, q, t, text_limit, skip, L, X, apart, flagged, b);
}
#endif

// Every cell of shift s pairs two bytes `apart` + step*s apart, so a
// shift either meets itself at its first cell or never does.
inline int64_t apart_of(const uint8_t *query, int64_t qp, const uint8_t *text, int64_t tp) {
  return static_cast<int64_t>(reinterpret_cast<uintptr_t>(text) - reinterpret_cast<uintptr_t>(query)) + tp - qp;
}

// Cell k of shift s pairs query qp + step*k with text tp + step*(s + k);
// k runs over [k_best + skip, L). Shifts are tried 0, +1, -1, ..., +delta,
// -delta until one runs through to L - 1.
template <int Step>
diagonal_best best_diagonal(const uint8_t *query, int64_t qp, const uint8_t *text, int64_t tp, int64_t skip,
                            int64_t L, int64_t X, int64_t best, const Scoring &sc) {
  const int64_t delta = settings.delta;
  const int64_t *S = sc.substitution_matrix;
  const int64_t apart = apart_of(query, qp, text, tp);
  diagonal_best b = {best, 0, 0, false};
  for (int64_t n = 0; n <= 2 * delta; n++) {
    const int64_t s = shift_of(n);
    // The sum is cut below the absolute bound -X, and a diagonal stops
    // where a character would meet itself.
    const int64_t sum = n == 0 ? 0 : entry_sum(sc, b, s);
    const int64_t first = b.k + skip;
    if (first >= L || apart + Step * s == 0) continue;
    if (read_shift<Step>(S, query, qp, text, tp, first, L, X, sum, s, &b) >= L - 1) break; // ran through
  }
  return b;
}

// One flank, read shift by shift; left: positions are the starts, right the
// ends.
template <int Step>
__attribute__((noinline)) void scalar_flank(const uint8_t *query, int64_t qp, int64_t query_limit,
                                            const uint8_t *text, int64_t tp, int64_t text_limit, int64_t X,
                                            int64_t *best, int64_t *query_pos, int64_t *text_pos, const Scoring &sc) {
  const int64_t L = std::min(query_limit, text_limit) - settings.delta;
  if (L <= 0) return;
  const diagonal_best b = best_diagonal<Step>(query, qp, text, tp, Step > 0 ? 0 : 1, L, X, *best, sc);
  if (!b.found) return;
  *best = b.score;
  *query_pos = qp + Step * b.k + (Step > 0);
  *text_pos = tp + Step * (b.shift + b.k) + (Step > 0);
}

#if defined(__x86_64__)
// The same in the vector code: the wrappers jump here with their own
// arguments, and the best stays in registers up to the result.
template <int Step>
LANE_TARGET void lane_flank(const uint8_t *query, int64_t qp, int64_t query_limit, const uint8_t *text, int64_t tp,
                            int64_t text_limit, int64_t X, int64_t *best, int64_t *query_pos, int64_t *text_pos,
                            const Scoring &sc, const int8_t (*byte_scores)[32][32]) {
  const int64_t delta = settings.delta;
  const int64_t L = std::min(query_limit, text_limit) - delta;
  if (L <= 0) return;
  if (!lanes_fit(sc, delta, L))
    return scalar_flank<Step>(query, qp, query_limit, text, tp, text_limit, X, best, query_pos, text_pos, sc);
  // Offsets from the start pair only: fewer values held through the call.
  const uint8_t *q = query + qp, *t = text + tp;
  diagonal_best b = {*best, 0, 0, false};
  lane_diagonal<Step>(make_base_table(byte_scores[0], X), sc, byte_scores[0], q, t, text_limit, Step > 0 ? 0 : 1, L, X,
                      apart_of(q, 0, t, 0), &b);
  if (!b.found) return;
  *best = b.score;
  *query_pos = qp + Step * b.k + (Step > 0);
  *text_pos = tp + Step * (b.shift + b.k) + (Step > 0);
}

// Both flanks of a segment: one set-up, and the two first passes of the
// lanes read together where they fit.
LANE_TARGET void lane_ends(const uint8_t *query, const uint8_t *text, int64_t X, ungapped_end *left,
                           ungapped_end *right, const Scoring &sc, const int8_t (*byte_scores)[32][32]) {
  const int64_t delta = settings.delta;
  const int64_t Ll = std::min(left->query_limit, left->text_limit) - delta;
  const int64_t Lr = std::min(right->query_limit, right->text_limit) - delta;
  if (Ll <= 0 || Lr <= 0 || !lanes_fit(sc, delta, Ll) || !lanes_fit(sc, delta, Lr)) {
    lane_flank<-1>(query, left->query, left->query_limit, text, left->text, left->text_limit, X, &left->score,
                   &left->query, &left->text, sc, byte_scores);
    lane_flank<1>(query, right->query, right->query_limit, text, right->text, right->text_limit, X, &right->score,
                  &right->query, &right->text, sc, byte_scores);
    return;
  }
  const int8_t (*rows)[32] = byte_scores[0];
  const base_table bt = make_base_table(rows, X);
  const uint8_t *ql = query + left->query, *tl = text + left->text;
  const uint8_t *qr = query + right->query, *tr = text + right->text;
  const int64_t al = apart_of(ql, 0, tl, 0), ar = apart_of(qr, 0, tr, 0);
  diagonal_best bl = {left->score, 0, 0, false}, br = {right->score, 0, 0, false};
  const bool more_l = lane_first_shift<-1>(bt, sc, rows, ql, tl, 1, Ll, X, al, &bl);
  const bool more_r = lane_first_shift<1>(bt, sc, rows, qr, tr, 0, Lr, X, ar, &br);
  int64_t flagged[2] = {0, 0};
  if (!(more_l && more_r &&
        quiet_first_passes(sc, rows, X, ql, tl, left->text_limit, Ll, bl.k + 1, bl.score, al, qr, tr,
                           right->text_limit, Lr, br.k, br.score, ar, flagged))) {
    if (more_l) flagged[0] = lone_first_pass<-1>(sc, rows, ql, tl, left->text_limit, bl.k + 1, Ll, X, al, bl.score);
    if (more_r) flagged[1] = lone_first_pass<1>(sc, rows, qr, tr, right->text_limit, br.k, Lr, X, ar, br.score);
  }
  if (more_l) lane_later_shifts<-1>(sc, rows, ql, tl, left->text_limit, 1, Ll, X, al, flagged[0], &bl);
  if (more_r) lane_later_shifts<1>(sc, rows, qr, tr, right->text_limit, 0, Lr, X, ar, flagged[1], &br);
  if (bl.found) {
    left->score = bl.score;
    left->query -= bl.k;
    left->text -= bl.shift + bl.k;
  }
  if (br.found) {
    right->score = br.score;
    right->query += br.k + 1;
    right->text += br.shift + br.k + 1;
  }
}
#endif

} // namespace

void xdrop_ungapped_ends(const uint8_t *query, const uint8_t *text, int64_t X, ungapped_end *left,
                         ungapped_end *right, const Scoring &sc, const int8_t (*byte_scores)[32][32]) {
#if defined(__x86_64__)
  if (byte_scores && HAS_AVX2) return lane_ends(query, text, X, left, right, sc, byte_scores);
#else
  (void)byte_scores;
#endif
  scalar_flank<-1>(query, left->query, left->query_limit, text, left->text, left->text_limit, X, &left->score,
                   &left->query, &left->text, sc);
  scalar_flank<1>(query, right->query, right->query_limit, text, right->text, right->text_limit, X, &right->score,
                  &right->query, &right->text, sc);
}

void left_xdrop_ungapped(const uint8_t *query, int64_t qp, int64_t query_limit, const uint8_t *text, int64_t tp,
                         int64_t text_limit, int64_t X, int64_t *best, int64_t *query_start, int64_t *text_start,
                         const Scoring &sc, const int8_t (*byte_scores)[32][32]) {
#if defined(__x86_64__)
  if (byte_scores && HAS_AVX2)
    return lane_flank<-1>(query, qp, query_limit, text, tp, text_limit, X, best, query_start, text_start, sc,
                          byte_scores);
#else
  (void)byte_scores;
#endif
  scalar_flank<-1>(query, qp, query_limit, text, tp, text_limit, X, best, query_start, text_start, sc);
}

void right_xdrop_ungapped(const uint8_t *query, int64_t qp, int64_t query_limit, const uint8_t *text, int64_t tp,
                          int64_t text_limit, int64_t X, int64_t *best, int64_t *query_end, int64_t *text_end,
                          const Scoring &sc, const int8_t (*byte_scores)[32][32]) {
#if defined(__x86_64__)
  if (byte_scores && HAS_AVX2)
    return lane_flank<1>(query, qp, query_limit, text, tp, text_limit, X, best, query_end, text_end, sc, byte_scores);
#else
  (void)byte_scores;
#endif
  scalar_flank<1>(query, qp, query_limit, text, tp, text_limit, X, best, query_end, text_end, sc);
}
