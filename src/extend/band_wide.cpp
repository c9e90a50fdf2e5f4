// band_wide.cpp -- the band walk on 16-bit cells, the band folded at the pivot into two registers (AVX-512BW masks).
#include <algorithm>

#include "base/scoring.h"
#include "extend/band.h"
#include "extend/kernels.h"

#if defined(__x86_64__)
#include <immintrin.h>

namespace {

#define WIDE_TARGET __attribute__((target("avx512bw,avx512vl,avx2,bmi,bmi2")))
#define WIDE_INLINE WIDE_TARGET inline __attribute__((always_inline))

// The band folded at the pivot: the right half holds x = p + y (the query
// character q_k fixed, the text t_{k+y} moving), the left half x = p - y
// (t_k fixed, q_{k+y} moving), y = 0 .. 15, so the pivot's cell is in both
// halves, computed twice the same way, and each half is a run outwards from
// it with no term crossing from one half to the other but the pivot's
// outer neighbours:
//   M(y) = S(y) + max(Mp(y), Gp(y))
//   A(y) = max(go + Mp(y + 1), ge + Gp(y + 1), go + M(y - 1))
//   A(0) = the terms of both halves' cell 1 in the previous shell
//   G(y) = max(A(y), ge + G(y - 1))  = max over z <= y of A(z) + (y - z) ge
// As in the 16-bit walk (band_short.cpp), a lane holds its cell's values less
// y ge (the ramp), so G is a prefix maximum of A within each half.
//
// Two registers of 16 lanes hold the band: P has cells 0 .. 7 of the right
// half in its low 128 bits and of the left half in its high 128 bits, Q
// cells 8 .. 15 likewise. Every neighbour step is then a shift within
// 128-bit lanes between P and Q (byte alignment, a short latency on every
// processor), and only the pivot's terms cross between the halves: the other
// half's A(0) term reaches every cell of a half unchanged by the prefix
// maximum, so it is swapped across and joins after it, off the chain from
// shell to shell.
//
// k-register masks mark the live lanes (within the edges and the limits):
// the instruction that writes M or G writes the sentinel to the others, so
// a dead lane holds the sentinel in both after every shell. While the pivot
// is live, every dead lane lies beyond the live ones and its terms reach
// only dead lanes; else A is reset to the sentinel first, so a dead inner
// cell passes nothing on. The exactness argument of the 16-bit walk holds
// as it stands: the same sums on the same values.
const int WIDE_SENTINEL = -(1 << 14), WIDE_LIMIT = 1 << 13;

struct wide_consts {
  __m256i ramp_p, ramp_q, sentinel_p, sentinel_q, lowest_p, lowest_q;
  __m256i beyond, outer_m, outer_g, inner_m, floor, lane1, lane7;
};

WIDE_INLINE __m256i w16(int v) { return _mm256_set1_epi16(static_cast<int16_t>(v)); }

// Bits a .. b of a half (both within 0 .. 15; none when b < a).
inline uint32_t lane_bits(int64_t a, int64_t b) {
  a = std::max<int64_t>(a, 0);
  b = std::min<int64_t>(b, 15);
  return b < a ? 0 : ((2u << b) - 1) & ~((1u << a) - 1);
}

// Lane bits of both registers (P in bits 0 .. 15, Q in 16 .. 31) from a bit
// per cell of each half, and back.
inline uint32_t lanes_of(uint32_t right, uint32_t left) {
  return (right & 0xFF) | (left & 0xFF) << 8 | (right >> 8 & 0xFF) << 16 | (left >> 8 & 0xFF) << 24;
}
inline uint32_t right_of(uint32_t lanes) { return (lanes & 0xFF) | (lanes >> 16 & 0xFF) << 8; }
inline uint32_t left_of(uint32_t lanes) { return (lanes >> 8 & 0xFF) | (lanes >> 24 & 0xFF) << 8; }

// Lane bit of band index x.
inline int64_t lane_of(int64_t x, int64_t p) {
  const int64_t y = x >= p ? x - p : p - x, half = x >= p ? 0 : 8;
  return y < 8 ? y + half : y + 8 + half;
}

// The prefix maximum of the eight lanes of each 128-bit lane: one, two and
// four lanes.
WIDE_INLINE __m256i prefix8(__m256i a, __m256i floor) {
  a = _mm256_max_epi16(a, _mm256_alignr_epi8(a, floor, 14));
  a = _mm256_max_epi16(a, _mm256_alignr_epi8(a, floor, 12));
  return _mm256_max_epi16(a, _mm256_alignr_epi8(a, floor, 8));
}

struct wide_state {
  band_walk *w;
  const uint8_t *qcodes, *tcodes;
  int64_t p, lo, hi;
  __m256i mp, mq, gp, gq;
  uint32_t live, self, edge; // lanes within the edges; the self cell's; the edge cells' off keep
  bool pivot;                // the pivot's cell is within the edges
  // The cut: per lane, what M and G may gain on the way to the far corner
  // beyond top per shell, the ramp added back (set_cut).
  __m256i gain_mp, gain_mq, gain_gp, gain_gq;
  int64_t top, cut;

  void set_edges(int64_t new_lo, int64_t new_hi) {
    lo = new_lo;
    hi = new_hi;
    live = lanes_of(lane_bits(lo - p, hi - p), lane_bits(p - hi, p - lo));
    edge = (lo != w->keep ? 1u << lane_of(lo, p) : 0) | (hi != w->keep ? 1u << lane_of(hi, p) : 0);
    pivot = lo <= p && p <= hi;
  }

  // Scores of both registers' lanes: the moving characters' codes against
  // the fixed ones' rows of 32 scores; the self cell scores the sentinel.
  // Low: every code is below 16, so the first 16 scores are all it reads;
  // else bit 4 of a code picks the upper 16.
  template <bool Self, bool Low>
  WIDE_INLINE void scores(int64_t k, __m256i *sp, __m256i *sq) const {
    const int8_t *row_r = w->byte_scores[0][qcodes[k - 1]], *row_l = w->byte_scores[1][tcodes[k - 1]];
    const __m256i codes = _mm256_loadu2_m128i(reinterpret_cast<const __m128i *>(qcodes + (k - 1)),
                                              reinterpret_cast<const __m128i *>(tcodes + (k - 1)));
    const __m256i low =
        _mm256_loadu2_m128i(reinterpret_cast<const __m128i *>(row_l), reinterpret_cast<const __m128i *>(row_r));
    __m256i s8 = _mm256_shuffle_epi8(low, codes);
    if (!Low) {
      const __m256i high = _mm256_loadu2_m128i(reinterpret_cast<const __m128i *>(row_l + 16),
                                               reinterpret_cast<const __m128i *>(row_r + 16));
      s8 = _mm256_mask_shuffle_epi8(s8, _mm256_test_epi8_mask(codes, _mm256_set1_epi8(16)), high, codes);
    }
    // Cells 0 .. 7 of both halves, then 8 .. 15.
    s8 = _mm256_permute4x64_epi64(s8, _MM_SHUFFLE(3, 1, 2, 0));
    *sp = _mm256_cvtepi8_epi16(_mm256_castsi256_si128(s8));
    *sq = _mm256_cvtepi8_epi16(_mm256_extracti128_si256(s8, 1));
    if (Self) {
      *sp = _mm256_mask_mov_epi16(*sp, static_cast<__mmask16>(self), w16(WIDE_SENTINEL));
      *sq = _mm256_mask_mov_epi16(*sq, static_cast<__mmask16>(self >> 16), w16(WIDE_SENTINEL));
    }
  }

  // Shell k; false when the walk ends after it. Limits: a limit may fall
  // within the band in this shell. Pivot: the pivot's cell is live.
  template <bool Limits, bool Track, bool Self, bool Low, bool Pivot>
  WIDE_INLINE bool shell(int64_t k, const wide_consts &c) {
    const int64_t QL = w->query_limit, TL = w->text_limit, keep = w->keep;
    // Right cell y has i = k + y, left cell y has j = k + y.
    const uint32_t lanes = Limits ? live & lanes_of(lane_bits(0, TL - k), lane_bits(0, QL - k)) : live;
    const __mmask16 live_p = static_cast<__mmask16>(lanes), live_q = static_cast<__mmask16>(lanes >> 16);
    __m256i sp, sq;
    scores<Self, Low>(k, &sp, &sq);
    const __m256i previous_p = mp, previous_q = mq;
    const __m256i ep = _mm256_max_epi16(_mm256_adds_epi16(c.outer_m, mp), _mm256_adds_epi16(c.outer_g, gp));
    const __m256i eq = _mm256_max_epi16(_mm256_adds_epi16(c.outer_m, mq), _mm256_adds_epi16(c.outer_g, gq));
    const __m256i hp = _mm256_max_epi16(mp, gp), hq = _mm256_max_epi16(mq, gq);
    mp = _mm256_mask_adds_epi16(c.sentinel_p, live_p, sp, hp);
    mq = _mm256_mask_adds_epi16(c.sentinel_q, live_q, sq, hq);
    // go + M of this shell, from the terms at hand rather than the masked M:
    // a dead lane's value reaches only dead lanes.
    const __m256i gmp = _mm256_adds_epi16(_mm256_adds_epi16(c.inner_m, sp), hp);
    const __m256i gmq = _mm256_adds_epi16(_mm256_adds_epi16(c.inner_m, sq), hq);
    // Cell y takes e(y + 1) (cell 15 the sentinel cell past the half) and
    // gm(y - 1) (cell 0 nothing here).
    __m256i ap = _mm256_max_epi16(_mm256_alignr_epi8(eq, ep, 2), _mm256_alignr_epi8(gmp, c.floor, 14));
    __m256i aq = _mm256_max_epi16(_mm256_alignr_epi8(c.beyond, eq, 2), _mm256_alignr_epi8(gmq, gmp, 14));
    if (!Pivot) {
      ap = _mm256_mask_mov_epi16(c.sentinel_p, live_p, ap);
      aq = _mm256_mask_mov_epi16(c.sentinel_q, live_q, aq);
    }
    // The prefix maximum within each 128-bit lane, then lane 7 of P into
    // every lane of Q.
    ap = prefix8(ap, c.floor);
    aq = prefix8(aq, c.floor);
    const __m256i top = _mm256_shuffle_epi8(ap, c.lane7);
    if (Pivot) {
      // The other half's cell 1 term of the pivot, in every lane.
      const __m256i one = _mm256_shuffle_epi8(ep, c.lane1);
      const __m256i across = _mm256_permute2x128_si256(one, one, 0x01);
      gp = _mm256_mask_max_epi16(c.sentinel_p, live_p, ap, across);
      gq = _mm256_mask_max_epi16(c.sentinel_q, live_q, _mm256_max_epi16(aq, across), top);
    } else {
      gp = _mm256_mask_mov_epi16(c.sentinel_p, live_p, ap);
      gq = _mm256_mask_max_epi16(c.sentinel_q, live_q, aq, top);
    }
    if (Track) track(k, c);
    if (k == std::min(TL, QL)) return false;
    // Both edges at keep (a one-cell band) close the walk, as in the other
    // walks. Else no edge cell off keep below the bound in this shell and the
    // previous one: the edges stay (the usual case).
    if (lo == keep && hi == keep) {
      w->closed = true;
      return false;
    }
    const __m256i highest_p = _mm256_max_epi16(mp, previous_p), highest_q = _mm256_max_epi16(mq, previous_q);
    if (!(_mm256_mask_cmplt_epi16_mask(static_cast<__mmask16>(edge), highest_p, c.lowest_p) |
          _mm256_mask_cmplt_epi16_mask(static_cast<__mmask16>(edge >> 16), highest_q, c.lowest_q)))
      return true;
    const uint32_t bits = static_cast<uint32_t>(_mm256_cmplt_epi16_mask(highest_p, c.lowest_p)) |
                          static_cast<uint32_t>(_mm256_cmplt_epi16_mask(highest_q, c.lowest_q)) << 16;
    int64_t new_lo, new_hi;
    pruned_edges(right_of(bits), left_of(bits), &new_lo, &new_hi);
    if (new_lo == keep && new_hi == keep) {
      w->closed = true;
      return false;
    }
    if (new_lo != lo || new_hi != hi) {
      set_edges(new_lo, new_hi);
      // The abandoned cells of this shell are read by the next as sentinels.
      mp = _mm256_mask_mov_epi16(c.sentinel_p, static_cast<__mmask16>(live), mp);
      mq = _mm256_mask_mov_epi16(c.sentinel_q, static_cast<__mmask16>(live >> 16), mq);
      gp = _mm256_mask_mov_epi16(c.sentinel_p, static_cast<__mmask16>(live), gp);
      gq = _mm256_mask_mov_epi16(c.sentinel_q, static_cast<__mmask16>(live >> 16), gq);
    }
    return true;
  }

  // Where a live cell (i, j) leads on the way to the far corner (TL, QL):
  // a path from it takes a <= m = min(TL - i, QL - j) diagonal steps of at
  // most top (the largest byte score, or 0) and at least
  // d = |(TL - i) - (QL - j)| gap steps of at most gm = max(go, ge) <= 0,
  // the first from M an opening, go. So the corner scores at most
  // M + m top + (d ? go + (d - 1) gm : 0) through the cell's M and
  // G + m top + d gm through its G. Every path to the corner crosses each
  // shell (a step raises min(i, j) by at most one) and pruning only drops
  // paths, so once no live cell of shell k reaches above the cut, the
  // corner cannot. A lane's d is fixed (|x - keep|) and its m falls by one
  // a shell (m0 - k): the gains less top m are constants per lane, the
  // ramp added back. A real value is exact and its sum stays within 16 bits
  // (the range guard: m top, d gm and the ramp are each below cost
  // (2 shells + width + 48) < 2^13); a lane without a real value holds no
  // path to the corner, so its check may go either way.
  WIDE_TARGET void set_cut(const wide_consts &c) {
    top = w->scoring->byte_top;
    // x - p: y in the right half, -y in the left.
    const __m256i rel_p = _mm256_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7, 0, -1, -2, -3, -4, -5, -6, -7);
    const __m256i rel_q = _mm256_setr_epi16(8, 9, 10, 11, 12, 13, 14, 15, -8, -9, -10, -11, -12, -13, -14, -15);
    cut_gains(rel_p, c.ramp_p, &gain_mp, &gain_gp);
    cut_gains(rel_q, c.ramp_q, &gain_mq, &gain_gq);
  }

  // The gains of the lanes at x - p = rel.
  WIDE_INLINE void cut_gains(__m256i rel, __m256i ramp, __m256i *gain_m, __m256i *gain_g) const {
    const int go = static_cast<int>(w->scoring->gap_open), ge = static_cast<int>(w->scoring->gap_extend);
    const int gm = std::max(go, ge), TL = static_cast<int>(w->text_limit), QL = static_cast<int>(w->query_limit);
    const __m256i zero = _mm256_setzero_si256();
    const __m256i d = _mm256_abs_epi16(_mm256_sub_epi16(rel, w16(TL - QL)));
    const __m256i m0 = _mm256_min_epi16(_mm256_sub_epi16(w16(TL), _mm256_max_epi16(rel, zero)),
                                        _mm256_sub_epi16(w16(QL), _mm256_max_epi16(_mm256_sub_epi16(zero, rel), zero)));
    const __m256i base = _mm256_add_epi16(ramp, _mm256_mullo_epi16(m0, w16(static_cast<int>(top))));
    *gain_g = _mm256_add_epi16(base, _mm256_mullo_epi16(d, w16(gm)));
    *gain_m = _mm256_mask_add_epi16(*gain_g, _mm256_cmpgt_epi16_mask(d, zero), *gain_g, w16(go - gm));
  }

  // After shell k: whether no live cell can take the far corner above the cut.
  WIDE_INLINE bool below_cut(int64_t k) const {
    const __m256i bar = w16(static_cast<int>(cut + top * k));
    const __m256i reach_p = _mm256_max_epi16(_mm256_adds_epi16(mp, gain_mp), _mm256_adds_epi16(gp, gain_gp));
    const __m256i reach_q = _mm256_max_epi16(_mm256_adds_epi16(mq, gain_mq), _mm256_adds_epi16(gq, gain_gq));
    return !(_mm256_cmpgt_epi16_mask(reach_p, bar) | _mm256_cmpgt_epi16_mask(reach_q, bar));
  }

  // band_pruned_edges on the halves' bits (bit y set: cell y below the
  // bound in this shell and the previous one): lo and hi move inwards past
  // cells below, never past keep, crossing the pivot from one half to the
  // other.
  void pruned_edges(uint32_t right, uint32_t left, int64_t *new_lo, int64_t *new_hi) const {
    int64_t x;
    if (lo >= p) {
      x = p + __builtin_ctz(~right & (~0u << (lo - p)));
    } else {
      const uint32_t above = ~left & lane_bits(1, p - lo);
      x = above ? p - (31 - __builtin_clz(above)) : p + __builtin_ctz(~right);
    }
    *new_lo = std::min(w->keep, x);
    if (hi < p) {
      x = p - __builtin_ctz(~left & (~0u << (p - hi)));
    } else {
      const uint32_t below = ~right & lane_bits(0, hi - p);
      x = below ? p + (31 - __builtin_clz(below)) : p - __builtin_ctz(~left & ~1u);
    }
    *new_hi = std::max(w->keep, x);
  }

  // The cells within both limits, in increasing x: ties keep the earlier
  // cell. Only a shell whose maximum beats the best is searched.
  WIDE_TARGET void track(int64_t k, const wide_consts &c) {
    const __m256i bar = w16(static_cast<int16_t>(std::min<int64_t>(w->best, WIDE_LIMIT)));
    const __m256i real_p = _mm256_adds_epi16(mp, c.ramp_p), real_q = _mm256_adds_epi16(mq, c.ramp_q);
    if (!(_mm256_cmpgt_epi16_mask(real_p, bar) | _mm256_cmpgt_epi16_mask(real_q, bar))) return;
    alignas(32) int16_t v[32];
    _mm256_store_si256(reinterpret_cast<__m256i *>(v), real_p);
    _mm256_store_si256(reinterpret_cast<__m256i *>(v + 16), real_q);
    band_track_shell(w, k, lo, hi, [&](int64_t x) { return v[lane_of(x, p)]; });
  }
};

// Codes of characters 1 .. min(limit, need) from `first` in direction
// `step`, then zeros up to `need` (a multiple of 32); whether every code is
// below 16. Masked loads read nothing past the limit.
WIDE_TARGET bool wide_copy_codes(uint8_t *out, const uint8_t *first, int64_t step, int64_t limit, int64_t need) {
  const int64_t n = std::min(limit, need);
  const __m256i reverse = _mm256_setr_epi8(15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 15, 14, 13, 12,
                                           11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0);
  __m256i any = _mm256_setzero_si256();
  for (int64_t c = 0; c < need; c += 32) {
    const int64_t left = std::max<int64_t>(0, std::min<int64_t>(32, n - c));
    const __mmask32 take = static_cast<__mmask32>(_bzhi_u64(~uint64_t(0), static_cast<unsigned>(left)));
    __m256i v;
    if (step > 0) {
      v = _mm256_maskz_loadu_epi8(take, first + c);
    } else {
      // Characters c .. c + 31 lie at first - c - 31 .. first - c: load the
      // 32 bytes ending there (the mask reversed) and reverse them.
      const __mmask32 back = static_cast<__mmask32>(band_reverse_bits<4>(take));
      v = _mm256_maskz_loadu_epi8(back, first - c - 31);
      v = _mm256_permute4x64_epi64(_mm256_shuffle_epi8(v, reverse), _MM_SHUFFLE(1, 0, 3, 2));
    }
    any = _mm256_or_si256(any, v);
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(out + c), v);
  }
  return _mm256_testz_si256(any, _mm256_set1_epi8(static_cast<char>(0xF0)));
}

template <bool Limits, bool Track, bool Self, bool Low>
WIDE_INLINE bool wide_shell(wide_state &S, const wide_consts &c, int64_t k) {
  return S.pivot ? S.template shell<Limits, Track, Self, Low, true>(k, c)
                 : S.template shell<Limits, Track, Self, Low, false>(k, c);
}

// Shells from `from` on are checked against the cut (none where it lies
// past the last shell, which is computed in full anyway).
template <bool Track, bool Self, bool Low>
WIDE_INLINE void wide_shells(wide_state &S, const wide_consts &c, int64_t free, int64_t shells, int64_t from) {
  int64_t k = 1;
  for (const int64_t end = std::min(free, from - 1); k <= end; k++)
    if (!wide_shell<false, Track, Self, Low>(S, c, k)) return;
  for (const int64_t end = std::min(shells, from - 1); k <= end; k++)
    if (!wide_shell<true, Track, Self, Low>(S, c, k)) return;
  if constexpr (!Track) {
    if (k > shells) return;
    S.set_cut(c);
    for (; k <= free; k++) {
      if (!wide_shell<false, Track, Self, Low>(S, c, k)) return;
      if (S.below_cut(k)) {
        S.w->below_cut = true;
        return;
      }
    }
    for (; k <= shells; k++) {
      if (!wide_shell<true, Track, Self, Low>(S, c, k)) return;
      if (S.below_cut(k)) {
        S.w->below_cut = true;
        return;
      }
    }
  }
}

template <bool Track, bool Self>
WIDE_TARGET void wide_walk(band_walk *w) {
  const int go = static_cast<int>(w->scoring->gap_open), ge = static_cast<int>(w->scoring->gap_extend);
  const int64_t width = w->width, p = w->pivot, QL = w->query_limit, TL = w->text_limit;
  const int64_t shells = std::min(TL, QL);
  // Code of query character j at qcodes[j - 1], of text character i at tcodes[i - 1].
  const int64_t need = (shells + 16 + 31) & ~int64_t(31);
  uint8_t *qcodes = reinterpret_cast<uint8_t *>(w->buffer), *tcodes = qcodes + need;
  const bool low_q = wide_copy_codes(qcodes, w->query + w->query_first, w->step, QL, need);
  const bool low_t = wide_copy_codes(tcodes, w->text + w->text_first, w->step, TL, need);

  wide_consts c;
  const __m256i y_p = _mm256_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7, 0, 1, 2, 3, 4, 5, 6, 7);
  c.ramp_p = _mm256_mullo_epi16(y_p, w16(ge));
  c.ramp_q = _mm256_mullo_epi16(_mm256_add_epi16(y_p, w16(8)), w16(ge));
  c.sentinel_p = _mm256_sub_epi16(w16(WIDE_SENTINEL), c.ramp_p);
  c.sentinel_q = _mm256_sub_epi16(w16(WIDE_SENTINEL), c.ramp_q);
  // A bound beyond 2^31 prunes nothing: no lane is below the floor.
  if (w->bound >= -int64_t(INT32_MIN)) {
    c.lowest_p = c.lowest_q = w16(INT16_MIN);
  } else {
    const __m256i lowest =
        w16(static_cast<int>(std::min<int64_t>(std::max<int64_t>(-w->bound, -WIDE_LIMIT), WIDE_LIMIT)));
    c.lowest_p = _mm256_sub_epi16(lowest, c.ramp_p);
    c.lowest_q = _mm256_sub_epi16(lowest, c.ramp_q);
  }
  c.beyond = w16(WIDE_SENTINEL + std::max(go, ge) - 15 * ge);
  c.outer_m = w16(go + ge);
  c.outer_g = w16(2 * ge);
  c.inner_m = w16(go - ge);
  c.floor = w16(INT16_MIN);
  c.lane1 = _mm256_set1_epi16(0x0302);
  c.lane7 = _mm256_set1_epi16(0x0F0E);

  wide_state S;
  S.w = w;
  S.qcodes = qcodes;
  S.tcodes = tcodes;
  S.p = p;
  S.set_edges(0, width - 1);
  const int64_t self = band_self_index(w);
  S.self = self < 0 ? 0 : lanes_of(self >= p ? 1u << (self - p) : 0, self <= p ? 1u << (p - self) : 0);

  // Shell 0 as in start_shell: the corner scores 0; right cell y has i = y,
  // left cell y has j = y, and less the ramp the gap costs along either
  // border are the constant go - ge.
  const uint32_t gaps = lanes_of(lane_bits(1, std::min(width - p - 1, TL)), lane_bits(1, std::min(p, QL)));
  S.mp = _mm256_mask_mov_epi16(c.sentinel_p, 0x0101, _mm256_setzero_si256());
  S.mq = c.sentinel_q;
  S.gp = _mm256_mask_mov_epi16(c.sentinel_p, static_cast<__mmask16>(gaps), w16(go - ge));
  S.gq = _mm256_mask_mov_epi16(c.sentinel_q, static_cast<__mmask16>(gaps >> 16), w16(go - ge));
  w->closed = false;
  w->below_cut = false;
  // Until shell `free`, no limit falls within the band.
  const int64_t free = std::min(TL - (width - p) + 1, QL - p);
  // The cut, within +-2^13: real values lie strictly inside, so a cut above
  // is as good as 2^13, and below no real corner could be proved under it
  // (and cut + top k stays within 16 bits).
  int64_t from = shells + 1;
  if (!Track && w->cut >= -WIDE_LIMIT && go <= 0 && w->keep - p == TL - QL) {
    S.cut = std::min<int64_t>(w->cut, WIDE_LIMIT);
    // An edge cell stays while it scores -bound or more, so the check
    // seldom holds while top m exceeds cut + bound by a few shells: it
    // starts there (starting later only walks on).
    const int64_t top = w->scoring->byte_top, slack = 4;
    from = top > 0 ? std::max<int64_t>(1, shells - slack - (S.cut + std::min<int64_t>(w->bound, WIDE_LIMIT)) / top) : 1;
  }
  if (low_q && low_t)
    wide_shells<Track, Self, true>(S, c, free, shells, from);
  else
    wide_shells<Track, Self, false>(S, c, free, shells, from);
  // max(M, G) of the keep cell, its ramp added back.
  alignas(32) int16_t h[32];
  _mm256_store_si256(reinterpret_cast<__m256i *>(h), _mm256_adds_epi16(_mm256_max_epi16(S.mp, S.gp), c.ramp_p));
  _mm256_store_si256(reinterpret_cast<__m256i *>(h + 16),
                     _mm256_adds_epi16(_mm256_max_epi16(S.mq, S.gq), c.ramp_q));
  w->keep_score = h[lane_of(w->keep, p)];
}

} // namespace

// The 16-bit range guard, AVX-512BW, and a band that folds into 16 lanes
// each side: at most 16 cells from the pivot rightwards, 15 leftwards.
bool band_fits_wide(const band_walk *w) {
  static const bool has_avx512 = __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vl") &&
                                 __builtin_cpu_supports("bmi2");
  return has_avx512 && w->width - w->pivot <= 16 && w->pivot <= 15 && band_fits_16(w);
}

bool band_xdrop_wide(band_walk *w, bool track) {
  if (!band_fits_wide(w)) return false;
  const band_walk before = *w;
  if (band_self_index(w) >= 0)
    track ? wide_walk<true, true>(w) : wide_walk<false, true>(w);
  else
    track ? wide_walk<true, false>(w) : wide_walk<false, false>(w);
  if (w->below_cut || w->keep_score > -WIDE_LIMIT) return true;
  // A keep cell without a real value: its exact value is the 32-bit walk's.
  *w = before;
  return false;
}

#else

bool band_fits_wide(const band_walk *) { return false; }
bool band_xdrop_wide(band_walk *, bool) { return false; }

#endif
