// band_narrow.cpp -- the band walk for narrow bands, each half of at most 16 cells held in AVX2 registers.
#include <algorithm>

#include "base/scoring.h"
#include "extend/band.h"
#include "extend/kernels.h"

#if defined(__x86_64__)
#include <immintrin.h>

namespace {

#define NARROW_TARGET __attribute__((target("avx2")))
#define NARROW_INLINE NARROW_TARGET inline __attribute__((always_inline))

// The halves as in the vector walk (band_vector.cpp): the right half holds
// x = p + y, the left half x = p - 1 - y, y = 0, 1, ...; N registers of
// eight 32-bit cells each. The rows never leave the registers: the previous
// shell is the last value of the current one. Lanes of cells that are
// abandoned, past a limit or past the half hold the sentinel, as the rows of
// the other walks do.
//
// Cell y of a half, with the inner neighbour y - 1 in the current shell and
// the outer one y + 1 in the previous shell (Mp, Gp):
//   M(y) = S(y) + max(Mp(y), Gp(y))
//   A(y) = max(go + Mp(y + 1), ge + Gp(y + 1), go + M(y - 1))
//   G(y) = max(A(y), ge + G(y - 1))  = max over z <= y of A(z) + (y - z) ge
// A lane holds its cell's values less y ge (M' = M - y ge, and so on), which
// makes the last line a plain prefix maximum, G'(y) = max over z <= y of
// A'(z), and moves the ramp into the constants of the neighbour terms:
//   A'(y) = max(go + ge + Mp'(y + 1), 2 ge + Gp'(y + 1), go - ge + M'(y - 1)).
// The prefix maximum takes three steps per register (one, two lanes within
// each 128-bit half, then the low half's last lane into the high half); a
// second register also takes the first's maximum. Cell 0's inner neighbour is the other
// half's cell 0 (right: left of the previous shell; left: right of the
// current shell); its max(go + M, ge + G) enters A(0) (lane 0 has no ramp).
// A dead inner cell enters A as the sentinel, so a live cell reads the
// sentinel from it as the other walks do; ge <= 0 keeps the longer chains
// from it below that.
//
// Exactness: the 32-bit guard of the vector walk holds (band_fits_32); a
// value here differs from the other walks' by at most 16 costs.

template <int N>
struct half {
  __m256i m[N], g[N];
};

// Per register r of a half (lane y = 8 r + i): the ramp y ge, the sentinel
// as stored (sentinel - y ge), and the same for the pruning bound.
template <int N>
struct lane_consts {
  __m256i ramp[N], sentinel[N], lowest[N];
  // The outer gap term of the last lane: the sentinel cell past the half.
  __m256i beyond;
};

struct narrow_consts {
  __m256i go, ge, outer_m, outer_g, inner_m, floor;
};

// Lane i of the result is lane i - 1 of v; lane 0 is lane 7 of prev.
NARROW_INLINE __m256i shift_up(__m256i v, __m256i prev) {
  return _mm256_alignr_epi8(v, _mm256_permute2x128_si256(v, prev, 0x03), 12);
}

// Lane i of the result is lane i + 1 of v; lane 7 is lane 0 of next.
NARROW_INLINE __m256i shift_down(__m256i v, __m256i next) {
  return _mm256_alignr_epi8(_mm256_permute2x128_si256(v, next, 0x21), v, 4);
}

NARROW_INLINE __m256i lane_index(int r) {
  return _mm256_add_epi32(_mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7), _mm256_set1_epi32(8 * r));
}

// Lanes outside [first, last] of a half.
template <int N>
NARROW_INLINE void lanes_outside(__m256i (&out)[N], int64_t first, int64_t last) {
  const __m256i f = _mm256_set1_epi32(static_cast<int32_t>(first)), l = _mm256_set1_epi32(static_cast<int32_t>(last));
  for (int r = 0; r < N; r++)
    out[r] = _mm256_or_si256(_mm256_cmpgt_epi32(f, lane_index(r)), _mm256_cmpgt_epi32(lane_index(r), l));
}

// The prefix maximum over the lanes of N registers: one lane, then two
// within each 128-bit half (the shuffles repeat the half's first lane where
// the shift runs out, which the maximum already holds), then the low half's
// last lane into the high half; the second register takes the maximum of
// the first.
template <int N>
NARROW_INLINE void prefix_max(__m256i (&a)[N], const narrow_consts &c) {
  // The maximum of all lanes of the first register, in every lane, taken
  // beside its prefix rather than after it.
  __m256i all = a[0];
  if (N == 2) {
    all = _mm256_max_epi32(all, _mm256_shuffle_epi32(all, 0x4E));
    all = _mm256_max_epi32(all, _mm256_shuffle_epi32(all, 0xB1));
    all = _mm256_max_epi32(all, _mm256_permute2x128_si256(all, all, 0x01));
  }
  for (int r = 0; r < N; r++) {
    __m256i x = a[r];
    x = _mm256_max_epi32(x, _mm256_shuffle_epi32(x, 0x90));
    x = _mm256_max_epi32(x, _mm256_shuffle_epi32(x, 0x40));
    a[r] = _mm256_max_epi32(x, _mm256_permute2x128_si256(_mm256_shuffle_epi32(x, 0xFF), c.floor, 0x02));
  }
  if (N == 2) a[N - 1] = _mm256_max_epi32(a[N - 1], all);
}

// Scores of the cells of one half: codes[y] against the fixed character's
// row of 32 scores; lanes in `self` score the sentinel, dead lanes 0.
template <int N>
NARROW_INLINE void half_scores(__m256i (&s)[N], const uint8_t *codes, const int8_t *row, const __m256i (&self)[N],
                               const __m256i (&dead)[N]) {
  const __m256i sentinel = _mm256_set1_epi32(static_cast<int32_t>(MINUS_INFINITY));
  const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i *>(row));
  const __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i *>(row + 16));
  const __m128i k = N == 1 ? _mm_loadl_epi64(reinterpret_cast<const __m128i *>(codes))
                           : _mm_loadu_si128(reinterpret_cast<const __m128i *>(codes));
  // Bit 4 of a code picks the upper 16 scores (bit 7 of k << 3 drives the blend).
  const __m128i s8 = _mm_blendv_epi8(_mm_shuffle_epi8(low, k), _mm_shuffle_epi8(high, k), _mm_slli_epi16(k, 3));
  s[0] = _mm256_andnot_si256(dead[0], _mm256_blendv_epi8(_mm256_cvtepi8_epi32(s8), sentinel, self[0]));
  if (N == 2)
    s[N - 1] = _mm256_andnot_si256(
        dead[N - 1], _mm256_blendv_epi8(_mm256_cvtepi8_epi32(_mm_srli_si128(s8, 8)), sentinel, self[N - 1]));
}

// max(go + M, ge + G) of cell 0 in lane 0: what it gives the other half's cell 0.
template <int N>
NARROW_INLINE __m256i gap_entry(const half<N> &H, const narrow_consts &c) {
  return _mm256_max_epi32(_mm256_add_epi32(c.go, H.m[0]), _mm256_add_epi32(c.ge, H.g[0]));
}

// One shell of one half from its previous shell (in H, replaced). in: lane
// 0 holds the gap entry of cell 0's inner neighbour; dead: the lanes that
// hold the sentinel in this shell. The scores s are 0 in dead lanes, so a
// dead lane whose M and G were the sentinel stays so; only a lane that dies
// in this shell (a limit, with Limits) needs M masked. Returns the gap entry
// of cell 0 of this shell in lane 0, taken before the prefix maximum (which
// leaves cell 0 as it is), so the other half need not wait for that.
template <int N, bool Limits>
NARROW_INLINE __m256i half_shell(half<N> &H, const __m256i (&s)[N], __m256i in, const __m256i (&dead)[N],
                                 const lane_consts<N> &l, const narrow_consts &c) {
  // The outer terms, and the inner go - ge + M' = (go - ge + S) + max(Mp', Gp')
  // with go - ge + S off the serial path.
  __m256i a[N], e[N], gm[N];
  for (int r = 0; r < N; r++) {
    e[r] = _mm256_max_epi32(_mm256_add_epi32(c.outer_m, H.m[r]), _mm256_add_epi32(c.outer_g, H.g[r]));
    const __m256i h = _mm256_max_epi32(H.m[r], H.g[r]);
    gm[r] = _mm256_add_epi32(_mm256_add_epi32(c.inner_m, s[r]), h);
    H.m[r] = _mm256_add_epi32(s[r], h);
    if (Limits) H.m[r] = _mm256_blendv_epi8(H.m[r], l.sentinel[r], dead[r]);
  }
  for (int r = 0; r < N; r++) {
    const __m256i outer = shift_down(e[r], r + 1 < N ? e[r + 1] : l.beyond);
    __m256i inner = shift_up(gm[r], gm[r > 0 ? r - 1 : 0]);
    if (r == 0) inner = _mm256_blend_epi32(inner, in, 1);
    a[r] = _mm256_blendv_epi8(_mm256_max_epi32(outer, inner), l.sentinel[r], dead[r]);
  }
  const __m256i out = _mm256_max_epi32(_mm256_add_epi32(c.go, H.m[0]), _mm256_add_epi32(c.ge, a[0]));
  prefix_max<N>(a, c);
  for (int r = 0; r < N; r++) H.g[r] = _mm256_blendv_epi8(a[r], l.sentinel[r], dead[r]);
  return out;
}

// Bit y set where M of cell y is below `lowest` in both shells, from the
// larger of the two.
template <int N>
NARROW_INLINE uint64_t below_bits(const half<N> &H, const __m256i (&previous)[N], const lane_consts<N> &l) {
  uint64_t bits = 0;
  for (int r = 0; r < N; r++) {
    const __m256i b = _mm256_cmpgt_epi32(l.lowest[r], _mm256_max_epi32(H.m[r], previous[r]));
    bits |= static_cast<uint64_t>(static_cast<uint32_t>(_mm256_movemask_ps(_mm256_castsi256_ps(b)))) << (8 * r);
  }
  return bits;
}

// A walk's state between shells: both halves' rows, the dead lanes' masks
// from the pruned edges, and the lanes that score the sentinel.
template <int NR, int NL>
struct narrow_state {
  band_walk *w;
  const uint8_t *qcodes, *tcodes;
  int64_t p, lo, hi;
  half<NR> R;
  half<NL> L;
  lane_consts<NR> lr;
  lane_consts<NL> ll;
  __m256i pruned_r[NR], pruned_l[NL], self_r[NR], self_l[NL];
  __m256i in_r; // lane 0: the gap entry of left cell 0 in the last shell

  NARROW_TARGET void set_edges(int64_t new_lo, int64_t new_hi) {
    lo = new_lo;
    hi = new_hi;
    lanes_outside<NR>(pruned_r, lo - p, hi - p);
    lanes_outside<NL>(pruned_l, p - 1 - hi, p - 1 - lo);
  }

  // Shell k; false when the walk ends after it. Limits: a limit may fall
  // within the band in this shell.
  template <bool Limits, bool Track>
  NARROW_TARGET inline __attribute__((always_inline)) bool shell(int64_t k, const narrow_consts &c) {
    const int64_t QL = w->query_limit, TL = w->text_limit, keep = w->keep;
    __m256i dead_r[NR], dead_l[NL], s_r[NR], s_l[NL], previous_r[NR], previous_l[NL];
    for (int r = 0; r < NR; r++) dead_r[r] = pruned_r[r];
    for (int r = 0; r < NL; r++) dead_l[r] = pruned_l[r];
    if (Limits) {
      // Right cell y has i = k + y, left cell y has j = k + 1 + y.
      const __m256i text_left = _mm256_set1_epi32(static_cast<int32_t>(TL - k));
      const __m256i query_left = _mm256_set1_epi32(static_cast<int32_t>(QL - k - 1));
      for (int r = 0; r < NR; r++) dead_r[r] = _mm256_or_si256(dead_r[r], _mm256_cmpgt_epi32(lane_index(r), text_left));
      for (int r = 0; r < NL; r++)
        dead_l[r] = _mm256_or_si256(dead_l[r], _mm256_cmpgt_epi32(lane_index(r), query_left));
    }
    for (int r = 0; r < NR; r++) previous_r[r] = R.m[r];
    for (int r = 0; r < NL; r++) previous_l[r] = L.m[r];
    // Right: the query character q_k is fixed, cell y meets t_{k+y}.
    half_scores<NR>(s_r, tcodes + (k - 1), w->byte_scores[0][qcodes[k - 1]], self_r, dead_r);
    // Left: the text character t_k is fixed, cell y meets q_{k+1+y}.
    half_scores<NL>(s_l, qcodes + k, w->byte_scores[1][tcodes[k - 1]], self_l, dead_l);
    const __m256i in_l = half_shell<NR, Limits>(R, s_r, in_r, dead_r, lr, c);
    in_r = half_shell<NL, Limits>(L, s_l, in_l, dead_l, ll, c);
    if (Track) track(k);
    if (k == std::min(TL, QL)) return false;
    // Pruning as in the other walks, from a bit per band index (bit x set:
    // below the bound in this shell and the previous one).
    const uint64_t below = below_bits<NR>(R, previous_r, lr) << p |
                           band_reverse_bits<NL>(below_bits<NL>(L, previous_l, ll)) >> (8 * NL - p);
    int64_t new_lo, new_hi;
    band_pruned_edges(below, keep, lo, hi, &new_lo, &new_hi);
    if (new_lo == keep && new_hi == keep) {
      w->closed = true;
      return false;
    }
    if (new_lo != lo || new_hi != hi) {
      set_edges(new_lo, new_hi);
      // The abandoned cells of this shell are read by the next as sentinels.
      for (int r = 0; r < NR; r++) {
        R.m[r] = _mm256_blendv_epi8(R.m[r], lr.sentinel[r], pruned_r[r]);
        R.g[r] = _mm256_blendv_epi8(R.g[r], lr.sentinel[r], pruned_r[r]);
      }
      for (int r = 0; r < NL; r++) {
        L.m[r] = _mm256_blendv_epi8(L.m[r], ll.sentinel[r], pruned_l[r]);
        L.g[r] = _mm256_blendv_epi8(L.g[r], ll.sentinel[r], pruned_l[r]);
      }
      in_r = gap_entry<NL>(L, c);
    }
    return true;
  }

  // The cells within both limits, in increasing x: ties keep the earlier
  // cell. Only a shell whose maximum beats the best is searched.
  NARROW_TARGET void track(int64_t k) {
    const int32_t bar = static_cast<int32_t>(std::min<int64_t>(std::max<int64_t>(w->best, INT32_MIN), INT32_MAX));
    alignas(32) int32_t right[8 * NR], left[8 * NL];
    __m256i top = _mm256_set1_epi32(INT32_MIN);
    for (int r = 0; r < NR; r++) {
      const __m256i m = _mm256_add_epi32(R.m[r], lr.ramp[r]);
      top = _mm256_max_epi32(top, m);
      _mm256_store_si256(reinterpret_cast<__m256i *>(right + 8 * r), m);
    }
    for (int r = 0; r < NL; r++) {
      const __m256i m = _mm256_add_epi32(L.m[r], ll.ramp[r]);
      top = _mm256_max_epi32(top, m);
      _mm256_store_si256(reinterpret_cast<__m256i *>(left + 8 * r), m);
    }
    if (w->best >= INT32_MIN &&
        _mm256_testz_si256(_mm256_cmpgt_epi32(top, _mm256_set1_epi32(bar)), _mm256_set1_epi32(-1)))
      return;
    band_track_shell(w, k, lo, hi, [&](int64_t x) { return x >= p ? right[x - p] : left[p - 1 - x]; });
  }
};

// The ramp, sentinel and bound of a half's lanes; the last lane's outer
// term is max(go, ge) + sentinel, the gap entry of the sentinel cell.
template <int N>
NARROW_TARGET void make_lane_consts(lane_consts<N> *l, int32_t go, int32_t ge, int32_t lowest) {
  const int32_t sentinel = static_cast<int32_t>(MINUS_INFINITY);
  for (int r = 0; r < N; r++) {
    l->ramp[r] = _mm256_mullo_epi32(lane_index(r), _mm256_set1_epi32(ge));
    l->sentinel[r] = _mm256_sub_epi32(_mm256_set1_epi32(sentinel), l->ramp[r]);
    l->lowest[r] = _mm256_sub_epi32(_mm256_set1_epi32(lowest), l->ramp[r]);
  }
  l->beyond = _mm256_set1_epi32(sentinel + std::max(go, ge) - (8 * N - 1) * ge);
}

template <int NR, int NL, bool Track>
NARROW_TARGET void narrow_walk(band_walk *w) {
  const int32_t go = static_cast<int32_t>(w->scoring->gap_open), ge = static_cast<int32_t>(w->scoring->gap_extend);
  const int64_t width = w->width, p = w->pivot, QL = w->query_limit, TL = w->text_limit;
  const int64_t shells = std::min(TL, QL);
  // Code of query character j at qcodes[j - 1], of text character i at tcodes[i - 1].
  const int64_t need = shells + 8 * std::max(NR, NL) + 8;
  uint8_t *qcodes = reinterpret_cast<uint8_t *>(w->buffer), *tcodes = qcodes + need;
  band_copy_codes(qcodes, w->query + w->query_first, w->step, QL, need);
  band_copy_codes(tcodes, w->text + w->text_first, w->step, TL, need);
  const narrow_consts c = {_mm256_set1_epi32(go),          _mm256_set1_epi32(ge),
                           _mm256_set1_epi32(go + ge),     _mm256_set1_epi32(2 * ge),
                           _mm256_set1_epi32(go - ge),     _mm256_set1_epi32(INT32_MIN)};
  narrow_state<NR, NL> S;
  S.w = w;
  S.qcodes = qcodes;
  S.tcodes = tcodes;
  S.p = p;
  // Every M within the guard is below a bound beyond 2^30, so it may stop there.
  const int32_t lowest = static_cast<int32_t>(std::min<int64_t>(std::max<int64_t>(-w->bound, INT32_MIN), 1 << 30));
  make_lane_consts<NR>(&S.lr, go, ge, lowest);
  make_lane_consts<NL>(&S.ll, go, ge, lowest);
  S.set_edges(0, width - 1);
  const int64_t self = band_self_index(w);
  // lanes_outside(self, self) marks every lane but self's; those are flipped.
  lanes_outside<NR>(S.self_r, self >= p ? self - p : -1, self >= p ? self - p : -1);
  lanes_outside<NL>(S.self_l, self >= 0 && self < p ? p - 1 - self : -1, self >= 0 && self < p ? p - 1 - self : -1);
  for (__m256i &v : S.self_r) v = _mm256_xor_si256(v, _mm256_set1_epi32(-1));
  for (__m256i &v : S.self_l) v = _mm256_xor_si256(v, _mm256_set1_epi32(-1));

  // Shell 0 as in start_shell: right cell y has i = y, left cell y has
  // j = y + 1. Less the ramp, the gap costs of either border are constant:
  // go + (y - 1) ge on the right, go + y ge on the left.
  __m256i gap_r[NR], gap_l[NL];
  lanes_outside<NR>(gap_r, 1, std::min(width - p - 1, TL));
  lanes_outside<NL>(gap_l, 0, std::min(p, QL) - 1);
  for (int r = 0; r < NR; r++) {
    S.R.m[r] = r == 0 ? _mm256_blend_epi32(S.lr.sentinel[0], _mm256_setzero_si256(), 1) : S.lr.sentinel[r];
    S.R.g[r] = _mm256_blendv_epi8(_mm256_set1_epi32(go - ge), S.lr.sentinel[r], gap_r[r]);
  }
  for (int r = 0; r < NL; r++) {
    S.L.m[r] = S.ll.sentinel[r];
    S.L.g[r] = _mm256_blendv_epi8(_mm256_set1_epi32(go), S.ll.sentinel[r], gap_l[r]);
  }
  S.in_r = gap_entry<NL>(S.L, c);
  w->closed = false;
  // Until shell `free`, no limit falls within the band: the last right cell
  // (width - p - 1) is within the text limit, the last left one (p - 1)
  // within the query limit.
  const int64_t free = std::min(TL - (width - p) + 1, QL - p);
  int64_t k = 1;
  for (; k <= free; k++)
    if (!S.template shell<false, Track>(k, c)) break;
  if (k > free)
    for (; k <= shells; k++)
      if (!S.template shell<true, Track>(k, c)) break;
  // max(M, G) of the keep cell, its ramp added back.
  const int64_t keep = w->keep, y = keep >= p ? keep - p : p - 1 - keep;
  alignas(32) int32_t h[8 * std::max(NR, NL)];
  if (keep >= p)
    for (int r = 0; r < NR; r++)
      _mm256_store_si256(reinterpret_cast<__m256i *>(h + 8 * r),
                         _mm256_add_epi32(_mm256_max_epi32(S.R.m[r], S.R.g[r]), S.lr.ramp[r]));
  else
    for (int r = 0; r < NL; r++)
      _mm256_store_si256(reinterpret_cast<__m256i *>(h + 8 * r),
                         _mm256_add_epi32(_mm256_max_epi32(S.L.m[r], S.L.g[r]), S.ll.ramp[r]));
  w->keep_score = h[y];
}

template <int NR, int NL>
void narrow_either(band_walk *w, bool track) {
  track ? narrow_walk<NR, NL, true>(w) : narrow_walk<NR, NL, false>(w);
}

} // namespace

bool band_xdrop_narrow(band_walk *w, bool track) {
  static const bool has_avx2 = __builtin_cpu_supports("avx2");
  const int64_t right = w->width - w->pivot, left = w->pivot;
  if (!has_avx2 || w->scoring->gap_extend > 0 || right > 16 || left > 16 || !band_fits_32(w)) return false;
  if (right <= 8 && left <= 8)
    narrow_either<1, 1>(w, track);
  else if (left <= 8)
    narrow_either<2, 1>(w, track);
  else if (right <= 8)
    narrow_either<1, 2>(w, track);
  else
    narrow_either<2, 2>(w, track);
  return true;
}

#else

bool band_xdrop_narrow(band_walk *, bool) { return false; }

#endif
