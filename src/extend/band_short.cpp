// band_short.cpp -- the band walk on 16-bit cells: each half of at most 16 cells in one AVX2 register.
#include <algorithm>

#include "base/scoring.h"
#include "extend/band.h"
#include "extend/kernels.h"

#if defined(__x86_64__)
#include <immintrin.h>

namespace {

#define SHORT_TARGET __attribute__((target("avx2")))
#define SHORT_INLINE SHORT_TARGET inline __attribute__((always_inline))

// The register walk of band_narrow.cpp with sixteen 16-bit lanes per
// register, so a half of up to 16 cells is one register instead of two:
// the same halves, the same ramp (a lane holds its cell's values less
// y ge), the same prefix maximum for the inner gap chain, now over 16 lanes.
//
// Exactness. Let c be the largest of the byte scores' and the gap costs'
// magnitudes. A cell's value is either real (the score of a path from the
// corner) or sentinel-derived (a sentinel plus the costs of a path from an
// abandoned, out-of-limit or self cell). Every such path has at most
// 2 shells + width steps, the ramp adds at most 15 costs and the sums formed
// on the way at most 3 more, so the guard c (2 shells + width + 48) < 2^13
// keeps every real value and sum strictly within +-2^13. The sentinel here
// is -2^14, so a value derived from one sentinel lies in (-3 2^13, -2^13);
// the sums are saturating, and a value derived from two (a self cell read
// from a sentinel-derived one) stops at -2^15 and stays below -3 2^13 after
// the path's costs. So a real value is exact, and a sentinel-derived one is
// below -2^13, as in the 32-bit walk it is below -2^30: every maximum picks
// the same kind of value, and a real one of the same size.
// The decisions follow: a sentinel-derived M never beats a tracked best of
// at least -2^13; pruning compares with -bound clamped to +-2^13, which
// splits the real values as -bound does and prunes every sentinel-derived
// edge, as the 32-bit walk does for a bound up to 2^29 (below -2^31 neither
// prunes anything; bounds in between are left to the 32-bit walk). Only
// the value of the keep cell is reported: where it is sentinel-derived the
// 32-bit walk computes it again.
const int SHORT_SENTINEL = -(1 << 14), SHORT_LIMIT = 1 << 13;
const int64_t SHORT_PRUNE_LIMIT = int64_t(1) << 29;

struct half {
  __m256i m, g;
};

// Per lane y of a half: the ramp y ge, the sentinel as stored (sentinel -
// y ge), the pruning bound likewise, and the outer gap term of the last
// lane (the sentinel cell past the half).
struct lane_consts {
  __m256i ramp, sentinel, lowest, beyond;
};

struct short_consts {
  __m256i go, ge, outer_m, outer_g, inner_m, floor, first;
};

SHORT_INLINE __m256i v16(int v) { return _mm256_set1_epi16(static_cast<int16_t>(v)); }

SHORT_INLINE __m256i lane_index() { return _mm256_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15); }

// Lane i of the result is lane i - 1 of v; lane 0 is lane 15 of prev.
SHORT_INLINE __m256i shift_up(__m256i v, __m256i prev) {
  return _mm256_alignr_epi8(v, _mm256_permute2x128_si256(v, prev, 0x03), 14);
}

// Lane i of the result is lane i + 1 of v; lane 15 is lane 0 of next.
SHORT_INLINE __m256i shift_down(__m256i v, __m256i next) {
  return _mm256_alignr_epi8(_mm256_permute2x128_si256(v, next, 0x21), v, 2);
}

// Masks read from tables at an offset: 16 lanes from below_first + 16 - f
// are set where y < f, from above_last + 16 - l where y > l, from
// only_lane + 16 - y at lane y alone (from only_lane itself: at none).
struct lane_tables {
  int16_t below_first[48], above_last[48], only_lane[48];
  constexpr lane_tables() : below_first(), above_last(), only_lane() {
    for (int i = 0; i < 48; i++) {
      below_first[i] = i < 16 ? -1 : 0;
      above_last[i] = i > 16 ? -1 : 0;
      only_lane[i] = i == 16 ? -1 : 0;
    }
  }
};
alignas(64) constexpr lane_tables lane_table;

SHORT_INLINE __m256i table_lanes(const int16_t *table, int64_t at) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i *>(table + at));
}

// Lanes outside [first, last], the bounds clamped to the lanes.
SHORT_INLINE __m256i lanes_outside(int64_t first, int64_t last) {
  const int64_t f = std::min<int64_t>(std::max<int64_t>(first, -1), 16);
  const int64_t l = std::min<int64_t>(std::max<int64_t>(last, -1), 16);
  return _mm256_or_si256(table_lanes(lane_table.below_first, 16 - f), table_lanes(lane_table.above_last, 16 - l));
}

// Lane y alone; no lane when y lies outside the register.
SHORT_INLINE __m256i only_lane(int64_t y) {
  return table_lanes(lane_table.only_lane, y >= 0 && y < 16 ? 16 - y : 0);
}

// The prefix maximum over 16 lanes: one, two and four lanes within each
// 128-bit half (shifting in the floor), then the low half's last lane into
// the high half.
SHORT_INLINE __m256i prefix_max(__m256i x, const short_consts &c) {
  x = _mm256_max_epi16(x, _mm256_alignr_epi8(x, c.floor, 14));
  x = _mm256_max_epi16(x, _mm256_alignr_epi8(x, c.floor, 12));
  x = _mm256_max_epi16(x, _mm256_alignr_epi8(x, c.floor, 8));
  const __m256i last = _mm256_shuffle_epi32(_mm256_shufflehi_epi16(x, 0xFF), 0xFF);
  return _mm256_max_epi16(x, _mm256_permute2x128_si256(last, c.floor, 0x02));
}

// Scores of the cells of one half: codes[y] against the fixed character's
// row of 32 scores; the self lane scores the sentinel, dead lanes 0.
// Low: every code is below 16, so the first 16 scores are all it reads.
template <bool Self, bool Low>
SHORT_INLINE __m256i half_scores(const uint8_t *codes, const int8_t *row, __m256i self, __m256i dead) {
  const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i *>(row));
  const __m128i k = _mm_loadu_si128(reinterpret_cast<const __m128i *>(codes));
  __m128i s8 = _mm_shuffle_epi8(low, k);
  if (!Low) {
    // Bit 4 of a code picks the upper 16 scores (bit 7 of k << 3 drives the blend).
    const __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i *>(row + 16));
    s8 = _mm_blendv_epi8(s8, _mm_shuffle_epi8(high, k), _mm_slli_epi16(k, 3));
  }
  const __m256i scores = _mm256_cvtepi8_epi16(s8);
  if (!Self) return _mm256_andnot_si256(dead, scores);
  const __m256i sentinel = _mm256_set1_epi16(static_cast<int16_t>(SHORT_SENTINEL));
  return _mm256_andnot_si256(dead, _mm256_blendv_epi8(scores, sentinel, self));
}

// max(go + M, ge + G) of cell 0 in lane 0: what it gives the other half's cell 0.
SHORT_INLINE __m256i gap_entry(const half &H, const short_consts &c) {
  return _mm256_max_epi16(_mm256_adds_epi16(c.go, H.m), _mm256_adds_epi16(c.ge, H.g));
}

// One shell of one half from its previous shell (in H, replaced), as in
// the 32-bit register walk. in: lane 0 holds the gap entry of cell 0's
// inner neighbour. Returns the gap entry of cell 0 of this shell in lane 0.
// Outer: every dead lane lies beyond the live ones (cell 0 is live, none is
// pruned on the inner side and no limit falls within the band): their gap
// terms then only reach lanes further out, which are all reset after the
// prefix maximum, so they need not be reset before it.
//
// Outer also lets the two terms that cross between the 128-bit halves of
// the register, e(8) into lane 7 and gm(7) into lane 8, join after the
// prefix maximum within each half: both shifts then stay within the halves,
// and the cross-half step of the prefix takes them with lane 7's maximum,
// so only one cross-half step is left on the chain from shell to shell.
// With dead lanes only beyond the live ones, a dead lane 7 or 8 has every
// lane above it dead as well, so the early terms reach only lanes that are
// reset; the values of live lanes are those of the plain order.
template <bool Limits, bool Outer>
SHORT_INLINE __m256i half_shell(half &H, __m256i s, __m256i in, __m256i dead, const lane_consts &l,
                                const short_consts &c) {
  const __m256i e = _mm256_max_epi16(_mm256_adds_epi16(c.outer_m, H.m), _mm256_adds_epi16(c.outer_g, H.g));
  const __m256i h = _mm256_max_epi16(H.m, H.g);
  const __m256i gm = _mm256_adds_epi16(_mm256_adds_epi16(c.inner_m, s), h);
  H.m = _mm256_adds_epi16(s, h);
  if (Limits) H.m = _mm256_blendv_epi8(H.m, l.sentinel, dead);
  if (Outer) {
    // Within each half: lane i takes e(i + 1), the last lane the sentinel
    // cell's term; lane i takes gm(i - 1), lane 0 the entry, lane 8 the floor.
    const __m256i outer = _mm256_alignr_epi8(l.beyond, e, 2);
    const __m256i entry = _mm256_blend_epi32(_mm256_slli_si256(in, 14), c.floor, 0xF0);
    const __m256i a = _mm256_max_epi16(outer, _mm256_alignr_epi8(gm, entry, 14));
    const __m256i out = _mm256_max_epi16(_mm256_adds_epi16(c.go, H.m), _mm256_adds_epi16(c.ge, a));
    // Lane 7 alone: e(8), then with gm(7) what the upper half starts from.
    const __m256i e8 = _mm256_alignr_epi8(_mm256_permute2x128_si256(e, c.floor, 0x21), c.floor, 2);
    const __m256i crossing = _mm256_max_epi16(e8, gm);
    __m256i x = _mm256_max_epi16(a, _mm256_alignr_epi8(a, c.floor, 14));
    x = _mm256_max_epi16(x, _mm256_alignr_epi8(x, c.floor, 12));
    x = _mm256_max_epi16(x, _mm256_alignr_epi8(x, c.floor, 8));
    const __m256i top = _mm256_max_epi16(x, crossing);
    const __m256i last = _mm256_shuffle_epi32(_mm256_shufflehi_epi16(top, 0xFF), 0xFF);
    x = _mm256_max_epi16(_mm256_max_epi16(x, e8), _mm256_permute2x128_si256(last, c.floor, 0x02));
    H.g = _mm256_blendv_epi8(x, l.sentinel, dead);
    return out;
  }
  const __m256i outer = shift_down(e, l.beyond);
  const __m256i inner = _mm256_blendv_epi8(shift_up(gm, gm), in, c.first);
  __m256i a = _mm256_max_epi16(outer, inner);
  if (!Outer) a = _mm256_blendv_epi8(a, l.sentinel, dead);
  const __m256i out = _mm256_max_epi16(_mm256_adds_epi16(c.go, H.m), _mm256_adds_epi16(c.ge, a));
  a = prefix_max(a, c);
  H.g = _mm256_blendv_epi8(a, l.sentinel, dead);
  return out;
}

struct short_state {
  band_walk *w;
  const uint8_t *qcodes, *tcodes;
  int64_t p, lo, hi;
  half R, L;
  lane_consts lr, ll;
  __m256i pruned_r, pruned_l, self_r, self_l;
  __m256i edge_r, edge_l; // the lanes of the cells at lo and hi, unless at keep
  __m256i in_r; // lane 0: the gap entry of left cell 0 in the last shell

  SHORT_TARGET void set_edges(int64_t new_lo, int64_t new_hi) {
    lo = new_lo;
    hi = new_hi;
    pruned_r = lanes_outside(lo - p, hi - p);
    pruned_l = lanes_outside(p - 1 - hi, p - 1 - lo);
    // An edge at keep stays there, so its lane is left out (-1: none).
    const int64_t keep = w->keep;
    edge_r = _mm256_or_si256(only_lane(lo != keep ? lo - p : -1), only_lane(hi != keep ? hi - p : -1));
    edge_l = _mm256_or_si256(only_lane(lo != keep ? p - 1 - lo : -1), only_lane(hi != keep ? p - 1 - hi : -1));
  }

  // Shell k; false when the walk ends after it. Limits: a limit may fall
  // within the band in this shell.
  template <bool Limits, bool Track, bool Self, bool Low>
  SHORT_INLINE bool shell(int64_t k, const short_consts &c) {
    const int64_t QL = w->query_limit, TL = w->text_limit, keep = w->keep;
    __m256i dead_r = pruned_r, dead_l = pruned_l;
    if (Limits) {
      // Right cell y has i = k + y, left cell y has j = k + 1 + y.
      dead_r = _mm256_or_si256(dead_r, lanes_outside(0, TL - k));
      dead_l = _mm256_or_si256(dead_l, lanes_outside(0, QL - k - 1));
    }
    const __m256i previous_r = R.m, previous_l = L.m;
    // Right: the query character q_k is fixed, cell y meets t_{k+y}.
    const __m256i s_r = half_scores<Self, Low>(tcodes + (k - 1), w->byte_scores[0][qcodes[k - 1]], self_r, dead_r);
    // Left: the text character t_k is fixed, cell y meets q_{k+1+y}.
    const __m256i s_l = half_scores<Self, Low>(qcodes + k, w->byte_scores[1][tcodes[k - 1]], self_l, dead_l);
    if (!Limits && lo < p && hi >= p) {
      const __m256i in_l = half_shell<Limits, true>(R, s_r, in_r, dead_r, lr, c);
      in_r = half_shell<Limits, true>(L, s_l, in_l, dead_l, ll, c);
    } else {
      const __m256i in_l = half_shell<Limits, false>(R, s_r, in_r, dead_r, lr, c);
      in_r = half_shell<Limits, false>(L, s_l, in_l, dead_l, ll, c);
    }
    if (Track) track(k);
    if (k == std::min(TL, QL)) return false;
    // Pruning as in the other walks, from a bit per band index (bit x set:
    // below the bound in this shell and the previous one). The pack puts the
    // right half's lanes in bytes 0 .. 15, the left half's in 16 .. 31.
    const __m256i below_r = _mm256_cmpgt_epi16(lr.lowest, _mm256_max_epi16(R.m, previous_r));
    const __m256i below_l = _mm256_cmpgt_epi16(ll.lowest, _mm256_max_epi16(L.m, previous_l));
    // Both edges at keep (a one-cell band) close the walk, as in the other
    // walks. Else no edge cell off keep below: the edges stay (the usual case).
    if (lo == keep && hi == keep) {
      w->closed = true;
      return false;
    }
    if (_mm256_testz_si256(_mm256_or_si256(_mm256_and_si256(below_r, edge_r), _mm256_and_si256(below_l, edge_l)),
                           _mm256_set1_epi16(-1)))
      return true;
    const uint32_t bits = static_cast<uint32_t>(_mm256_movemask_epi8(
        _mm256_permute4x64_epi64(_mm256_packs_epi16(below_r, below_l), _MM_SHUFFLE(3, 1, 2, 0))));
    const uint64_t below = static_cast<uint64_t>(bits & 0xFFFF) << p | band_reverse_bits<2>(bits >> 16) >> (16 - p);
    int64_t new_lo, new_hi;
    band_pruned_edges(below, keep, lo, hi, &new_lo, &new_hi);
    if (new_lo == keep && new_hi == keep) {
      w->closed = true;
      return false;
    }
    if (new_lo != lo || new_hi != hi) {
      set_edges(new_lo, new_hi);
      // The abandoned cells of this shell are read by the next as sentinels.
      R.m = _mm256_blendv_epi8(R.m, lr.sentinel, pruned_r);
      R.g = _mm256_blendv_epi8(R.g, lr.sentinel, pruned_r);
      L.m = _mm256_blendv_epi8(L.m, ll.sentinel, pruned_l);
      L.g = _mm256_blendv_epi8(L.g, ll.sentinel, pruned_l);
      in_r = gap_entry(L, c);
    }
    return true;
  }

  // The cells within both limits, in increasing x: ties keep the earlier
  // cell. Only a shell whose maximum beats the best is searched.
  SHORT_TARGET void track(int64_t k) {
    const int16_t bar = static_cast<int16_t>(std::min<int64_t>(w->best, SHORT_LIMIT));
    alignas(32) int16_t right[16], left[16];
    const __m256i mr = _mm256_adds_epi16(R.m, lr.ramp), ml = _mm256_adds_epi16(L.m, ll.ramp);
    _mm256_store_si256(reinterpret_cast<__m256i *>(right), mr);
    _mm256_store_si256(reinterpret_cast<__m256i *>(left), ml);
    const __m256i top = _mm256_max_epi16(mr, ml);
    if (_mm256_testz_si256(_mm256_cmpgt_epi16(top, _mm256_set1_epi16(bar)), _mm256_set1_epi16(-1))) return;
    band_track_shell(w, k, lo, hi, [&](int64_t x) { return x >= p ? right[x - p] : left[p - 1 - x]; });
  }
};

SHORT_TARGET void make_lane_consts(lane_consts *l, int ge, int go, int64_t bound) {
  l->ramp = _mm256_mullo_epi16(lane_index(), _mm256_set1_epi16(static_cast<int16_t>(ge)));
  l->sentinel = _mm256_sub_epi16(_mm256_set1_epi16(static_cast<int16_t>(SHORT_SENTINEL)), l->ramp);
  // A bound beyond 2^31 prunes nothing: no lane is below the floor.
  if (bound >= -int64_t(INT32_MIN))
    l->lowest = _mm256_set1_epi16(INT16_MIN);
  else
    l->lowest = _mm256_sub_epi16(
        _mm256_set1_epi16(static_cast<int16_t>(std::min<int64_t>(std::max<int64_t>(-bound, -SHORT_LIMIT), SHORT_LIMIT))),
        l->ramp);
  l->beyond = _mm256_set1_epi16(static_cast<int16_t>(SHORT_SENTINEL + std::max(go, ge) - 15 * ge));
}

// Whether each of the n codes is below 16 (upper case).
SHORT_TARGET bool codes_below_16(const uint8_t *codes, int64_t n) {
  __m256i any = _mm256_setzero_si256();
  int64_t i = 0;
  for (; i + 32 <= n; i += 32) any = _mm256_or_si256(any, _mm256_loadu_si256(reinterpret_cast<const __m256i *>(codes + i)));
  uint8_t rest = 0;
  for (; i < n; i++) rest |= codes[i];
  return _mm256_testz_si256(any, _mm256_set1_epi8(static_cast<char>(0xF0))) && rest < 16;
}

template <bool Track, bool Self, bool Low>
SHORT_INLINE void walk_shells(short_state &S, const short_consts &c, int64_t free, int64_t shells) {
  int64_t k = 1;
  for (; k <= free; k++)
    if (!S.template shell<false, Track, Self, Low>(k, c)) return;
  for (; k <= shells; k++)
    if (!S.template shell<true, Track, Self, Low>(k, c)) return;
}

template <bool Track, bool Self>
SHORT_TARGET void short_walk(band_walk *w) {
  const int go = static_cast<int>(w->scoring->gap_open), ge = static_cast<int>(w->scoring->gap_extend);
  const int64_t width = w->width, p = w->pivot, QL = w->query_limit, TL = w->text_limit;
  const int64_t shells = std::min(TL, QL);
  // Code of query character j at qcodes[j - 1], of text character i at tcodes[i - 1].
  const int64_t need = shells + 32;
  uint8_t *qcodes = reinterpret_cast<uint8_t *>(w->buffer), *tcodes = qcodes + need;
  band_copy_codes(qcodes, w->query + w->query_first, w->step, QL, need);
  band_copy_codes(tcodes, w->text + w->text_first, w->step, TL, need);
  const short_consts c = {v16(go),      v16(ge),       v16(go + ge),
                          v16(2 * ge),  v16(go - ge),  v16(INT16_MIN),
                          _mm256_setr_epi16(-1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0)};
  short_state S;
  S.w = w;
  S.qcodes = qcodes;
  S.tcodes = tcodes;
  S.p = p;
  make_lane_consts(&S.lr, ge, go, w->bound);
  make_lane_consts(&S.ll, ge, go, w->bound);
  S.set_edges(0, width - 1);
  const int64_t self = band_self_index(w);
  const int64_t self_right = self >= p ? self - p : -1, self_left = self >= 0 && self < p ? p - 1 - self : -1;
  S.self_r = only_lane(self_right);
  S.self_l = only_lane(self_left);

  // Shell 0 as in start_shell: right cell y has i = y, left cell y has
  // j = y + 1. Less the ramp, the gap costs of either border are constant:
  // go + (y - 1) ge on the right, go + y ge on the left.
  const __m256i gap_r = lanes_outside(1, std::min(width - p - 1, TL));
  const __m256i gap_l = lanes_outside(0, std::min(p, QL) - 1);
  S.R.m = _mm256_blendv_epi8(S.lr.sentinel, _mm256_setzero_si256(), c.first);
  S.R.g = _mm256_blendv_epi8(v16(go - ge), S.lr.sentinel, gap_r);
  S.L.m = S.ll.sentinel;
  S.L.g = _mm256_blendv_epi8(v16(go), S.ll.sentinel, gap_l);
  S.in_r = gap_entry(S.L, c);
  w->closed = false;
  // Until shell `free`, no limit falls within the band.
  const int64_t free = std::min(TL - (width - p) + 1, QL - p);
  if (codes_below_16(qcodes, 2 * need))
    walk_shells<Track, Self, true>(S, c, free, shells);
  else
    walk_shells<Track, Self, false>(S, c, free, shells);
  // max(M, G) of the keep cell, its ramp added back.
  const int64_t keep = w->keep, y = keep >= p ? keep - p : p - 1 - keep;
  alignas(32) int16_t h[16];
  const half &K = keep >= p ? S.R : S.L;
  _mm256_store_si256(reinterpret_cast<__m256i *>(h),
                     _mm256_adds_epi16(_mm256_max_epi16(K.m, K.g), keep >= p ? S.lr.ramp : S.ll.ramp));
  w->keep_score = h[y];
}

} // namespace

// Both halves within a register, gap extension at most 0 (the prefix
// maximum needs it), byte scores, and the range guard of the walk above.
bool band_fits_16(const band_walk *w) {
  static const bool has_avx2 = __builtin_cpu_supports("avx2");
  if (!has_avx2 || !w->byte_scores || w->width - w->pivot > 16 || w->pivot > 16) return false;
  const int64_t go = w->scoring->gap_open, ge = w->scoring->gap_extend;
  if (ge > 0 || go < -SHORT_LIMIT || go > SHORT_LIMIT || ge < -SHORT_LIMIT) return false;
  if (w->best != INT64_MAX && w->best < -SHORT_LIMIT) return false;
  if (w->bound > SHORT_PRUNE_LIMIT && w->bound < -int64_t(INT32_MIN)) return false;
  const int64_t cost = std::max({w->scoring->byte_magnitude, -go, go, -ge});
  const int64_t steps = 2 * std::min(w->text_limit, w->query_limit) + w->width + 48;
  return steps < SHORT_LIMIT && cost * steps < SHORT_LIMIT;
}

bool band_xdrop_short(band_walk *w, bool track) {
  if (!band_fits_16(w)) return false;
  const band_walk before = *w;
  if (band_self_index(w) >= 0)
    track ? short_walk<true, true>(w) : short_walk<false, true>(w);
  else
    track ? short_walk<true, false>(w) : short_walk<false, false>(w);
  if (w->keep_score > -SHORT_LIMIT) return true;
  // A keep cell without a real value: its exact value is the 32-bit walk's.
  *w = before;
  return false;
}

#else

bool band_fits_16(const band_walk *) { return false; }
bool band_xdrop_short(band_walk *, bool) { return false; }

#endif
