// band_wide.cpp -- the band walk on 16-bit cells, the whole band in one AVX-512BW register.
#include <algorithm>

#include "base/scoring.h"
#include "extend/band.h"
#include "extend/kernels.h"

#if defined(__x86_64__)
#include <immintrin.h>

namespace {

#define WIDE_TARGET __attribute__((target("avx512bw,avx512vl,avx2,bmi,bmi2")))
#define WIDE_INLINE WIDE_TARGET inline __attribute__((always_inline))

// The band folded at the pivot into one register of 32 16-bit lanes: lane
// y < 16 holds x = p + y (the query character q_k fixed, the text t_{k+y}
// moving), lane 16 + z holds x = p - z (t_k fixed, q_{k+z} moving). The
// pivot's cell sits in both lane 0 and lane 16 and is computed twice, the
// same way, so each 16-lane half is a run outwards from the pivot with no
// term crossing from one half to the other but the pivot's two neighbours:
//   M(y) = S(y) + max(Mp(y), Gp(y))
//   A(y) = max(go + Mp(y + 1), ge + Gp(y + 1), go + M(y - 1))
//   A(0) = the outer terms of both halves' lane 1
//   G(y) = max(A(y), ge + G(y - 1))  = max over z <= y of A(z) + (y - z) ge
// As in the 16-bit walk (band_short.cpp), a lane holds its values less
// y ge (the ramp, y counted within the half), so G is a prefix maximum of
// A within each half. The right half takes up to 16 cells, the left up to
// 15 besides the pivot.
//
// Masks replace the blends: one k-register marks the live lanes (within the
// edges and the limits; M also leaves out the self cell), and the
// instruction that writes a value writes the sentinel to the other lanes,
// so a dead lane holds the sentinel in M and G after every shell, and
// enters A as the sentinel (as in the other walks, so that a dead inner
// cell passes nothing on). The exactness argument of the 16-bit walk holds
// as it stands: the same sums on the same values, and a self cell's M is
// the plain sentinel, which a value derived from it stays below -2^13 for.
const int WIDE_SENTINEL = -(1 << 14), WIDE_LIMIT = 1 << 13;

struct wide_consts {
  __m512i ramp, sentinel, lowest, beyond, outer_m, outer_g, inner_m, floor;
  // Lane l takes e(l + 1) (lanes 15 and 31 the sentinel cell past the half);
  // lane l takes gm(l - 1), lanes 0 and 16 the other half's e(1) instead;
  // lanes 8 .. 15 (24 .. 31) take lane 7 (23).
  __m512i outer_index, inner_index, top_index;
};

WIDE_INLINE __m512i w16(int v) { return _mm512_set1_epi16(static_cast<int16_t>(v)); }

// Bits a .. b of a half (both within 0 .. 15; none when b < a).
inline uint32_t lane_bits(int64_t a, int64_t b) {
  a = std::max<int64_t>(a, 0);
  b = std::min<int64_t>(b, 15);
  return b < a ? 0 : ((2u << b) - 1) & ~((1u << a) - 1);
}

// Lane of band index x.
inline int64_t lane_of(int64_t x, int64_t p) { return x >= p ? x - p : 16 + p - x; }

// Scores of all lanes: the moving characters' codes against the fixed
// ones' rows of 32 scores (right: the query character's, left: the text
// character's). Low: every code is below 16, so the first 16 scores are all
// it reads; else bit 4 of a code picks the upper 16.
template <bool Low>
WIDE_INLINE __m512i wide_scores(const uint8_t *tcodes, const uint8_t *qcodes, const int8_t *row_r,
                                const int8_t *row_l) {
  const __m256i codes =
      _mm256_loadu2_m128i(reinterpret_cast<const __m128i *>(qcodes), reinterpret_cast<const __m128i *>(tcodes));
  const __m256i low =
      _mm256_loadu2_m128i(reinterpret_cast<const __m128i *>(row_l), reinterpret_cast<const __m128i *>(row_r));
  __m256i s8 = _mm256_shuffle_epi8(low, codes);
  if (!Low) {
    const __m256i high = _mm256_loadu2_m128i(reinterpret_cast<const __m128i *>(row_l + 16),
                                             reinterpret_cast<const __m128i *>(row_r + 16));
    s8 = _mm256_mask_shuffle_epi8(s8, _mm256_test_epi8_mask(codes, _mm256_set1_epi8(16)), high, codes);
  }
  return _mm512_cvtepi8_epi16(s8);
}

struct wide_state {
  band_walk *w;
  const uint8_t *qcodes, *tcodes;
  int64_t p, lo, hi;
  __m512i m, g;
  uint32_t live, self, edge; // lanes within the edges; the self cell's; the edge cells' off keep

  void set_edges(int64_t new_lo, int64_t new_hi) {
    lo = new_lo;
    hi = new_hi;
    live = lane_bits(lo - p, hi - p) | lane_bits(p - hi, p - lo) << 16;
    edge = (lo != w->keep ? 1u << lane_of(lo, p) : 0) | (hi != w->keep ? 1u << lane_of(hi, p) : 0);
  }

  // Shell k; false when the walk ends after it. Limits: a limit may fall
  // within the band in this shell.
  template <bool Limits, bool Track, bool Low>
  WIDE_INLINE bool shell(int64_t k, const wide_consts &c) {
    const int64_t QL = w->query_limit, TL = w->text_limit, keep = w->keep;
    // Right lane y has i = k + y, left lane z has j = k + z.
    const uint32_t lanes = Limits ? live & (lane_bits(0, TL - k) | lane_bits(0, QL - k) << 16) : live;
    const __mmask32 g_live = lanes, m_live = lanes & ~self;
    const __m512i s = wide_scores<Low>(tcodes + (k - 1), qcodes + (k - 1), w->byte_scores[0][qcodes[k - 1]],
                                       w->byte_scores[1][tcodes[k - 1]]);
    const __m512i previous = m;
    const __m512i e = _mm512_max_epi16(_mm512_adds_epi16(c.outer_m, m), _mm512_adds_epi16(c.outer_g, g));
    m = _mm512_mask_adds_epi16(c.sentinel, m_live, s, _mm512_max_epi16(m, g));
    const __m512i gm = _mm512_adds_epi16(c.inner_m, m);
    const __m512i outer = _mm512_mask_permutexvar_epi16(c.beyond, 0x7FFF7FFF, c.outer_index, e);
    const __m512i inner = _mm512_permutex2var_epi16(gm, c.inner_index, e);
    __m512i a = _mm512_mask_max_epi16(c.sentinel, g_live, outer, inner);
    // The prefix maximum: one, two and four lanes within each 128-bit
    // quarter, then lane 7 of each half into its upper quarter.
    a = _mm512_max_epi16(a, _mm512_alignr_epi8(a, c.floor, 14));
    a = _mm512_max_epi16(a, _mm512_alignr_epi8(a, c.floor, 12));
    a = _mm512_max_epi16(a, _mm512_alignr_epi8(a, c.floor, 8));
    const __m512i top = _mm512_mask_permutexvar_epi16(c.floor, 0xFF00FF00, c.top_index, a);
    g = _mm512_mask_max_epi16(c.sentinel, g_live, a, top);
    if (Track) track(k, c);
    if (k == std::min(TL, QL)) return false;
    // Both edges at keep (a one-cell band) close the walk, as in the other
    // walks. Else no edge cell off keep below the bound in this shell and the
    // previous one: the edges stay (the usual case).
    if (lo == keep && hi == keep) {
      w->closed = true;
      return false;
    }
    const __m512i highest = _mm512_max_epi16(m, previous);
    if (!_mm512_mask_cmplt_epi16_mask(edge, highest, c.lowest)) return true;
    const uint32_t bits = _mm512_cmplt_epi16_mask(highest, c.lowest);
    const uint64_t below = static_cast<uint64_t>(bits & 0xFFFF) << p | band_reverse_bits<2>(bits >> 16) >> (15 - p);
    int64_t new_lo, new_hi;
    band_pruned_edges(below, keep, lo, hi, &new_lo, &new_hi);
    if (new_lo == keep && new_hi == keep) {
      w->closed = true;
      return false;
    }
    if (new_lo != lo || new_hi != hi) {
      set_edges(new_lo, new_hi);
      // The abandoned cells of this shell are read by the next as sentinels.
      m = _mm512_mask_mov_epi16(c.sentinel, live, m);
      g = _mm512_mask_mov_epi16(c.sentinel, live, g);
    }
    return true;
  }

  // The cells within both limits, in increasing x: ties keep the earlier
  // cell. Only a shell whose maximum beats the best is searched.
  WIDE_TARGET void track(int64_t k, const wide_consts &c) {
    const int16_t bar = static_cast<int16_t>(std::min<int64_t>(w->best, WIDE_LIMIT));
    const __m512i real = _mm512_adds_epi16(m, c.ramp);
    if (!_mm512_cmpgt_epi16_mask(real, _mm512_set1_epi16(bar))) return;
    alignas(64) int16_t v[32];
    _mm512_store_si512(v, real);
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

template <bool Track, bool Low>
WIDE_INLINE void wide_shells(wide_state &S, const wide_consts &c, int64_t free, int64_t shells) {
  int64_t k = 1;
  for (; k <= free; k++)
    if (!S.template shell<false, Track, Low>(k, c)) return;
  for (; k <= shells; k++)
    if (!S.template shell<true, Track, Low>(k, c)) return;
}

WIDE_INLINE __m512i lane_index() {
  return _mm512_set_epi16(31, 30, 29, 28, 27, 26, 25, 24, 23, 22, 21, 20, 19, 18, 17, 16, 15, 14, 13, 12, 11, 10, 9,
                          8, 7, 6, 5, 4, 3, 2, 1, 0);
}

template <bool Track>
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
  const __m512i y = _mm512_and_si512(lane_index(), w16(15));
  c.ramp = _mm512_mullo_epi16(y, w16(ge));
  c.sentinel = _mm512_sub_epi16(w16(WIDE_SENTINEL), c.ramp);
  // A bound beyond 2^31 prunes nothing: no lane is below the floor.
  if (w->bound >= -int64_t(INT32_MIN))
    c.lowest = w16(INT16_MIN);
  else
    c.lowest = _mm512_sub_epi16(
        w16(static_cast<int>(std::min<int64_t>(std::max<int64_t>(-w->bound, -WIDE_LIMIT), WIDE_LIMIT))), c.ramp);
  c.beyond = w16(WIDE_SENTINEL + std::max(go, ge) - 15 * ge);
  c.outer_m = w16(go + ge);
  c.outer_g = w16(2 * ge);
  c.inner_m = w16(go - ge);
  c.floor = w16(INT16_MIN);
  c.outer_index = _mm512_add_epi16(lane_index(), w16(1));
  // Lane l - 1 of gm; lanes 0 and 16 lane 17 and lane 1 of e (indices 32 and up).
  c.inner_index = _mm512_mask_mov_epi16(_mm512_sub_epi16(lane_index(), w16(1)), 0x00010001,
                                        _mm512_set_epi16(0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 33, 0, 0, 0,
                                                         0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 49));
  c.top_index = _mm512_set_epi16(23, 23, 23, 23, 23, 23, 23, 23, 0, 0, 0, 0, 0, 0, 0, 0, 7, 7, 7, 7, 7, 7, 7, 7, 0,
                                 0, 0, 0, 0, 0, 0, 0);

  wide_state S;
  S.w = w;
  S.qcodes = qcodes;
  S.tcodes = tcodes;
  S.p = p;
  S.set_edges(0, width - 1);
  const int64_t self = band_self_index(w);
  S.self = self < 0 ? 0 : (self >= p ? 1u << (self - p) : 0) | (self <= p ? 1u << (16 + p - self) : 0);

  // Shell 0 as in start_shell: the corner scores 0; right lane y has i = y,
  // left lane z has j = z, and less the ramp the gap costs along either
  // border are the constant go - ge.
  const uint32_t gaps = lane_bits(1, std::min(width - p - 1, TL)) | lane_bits(1, std::min(p, QL)) << 16;
  S.m = _mm512_mask_mov_epi16(c.sentinel, 0x00010001, _mm512_setzero_si512());
  S.g = _mm512_mask_mov_epi16(c.sentinel, gaps, w16(go - ge));
  w->closed = false;
  // Until shell `free`, no limit falls within the band.
  const int64_t free = std::min(TL - (width - p) + 1, QL - p);
  if (low_q && low_t)
    wide_shells<Track, true>(S, c, free, shells);
  else
    wide_shells<Track, false>(S, c, free, shells);
  // max(M, G) of the keep cell, its ramp added back.
  alignas(64) int16_t h[32];
  _mm512_store_si512(h, _mm512_adds_epi16(_mm512_max_epi16(S.m, S.g), c.ramp));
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
  track ? wide_walk<true>(w) : wide_walk<false>(w);
  if (w->keep_score > -WIDE_LIMIT) return true;
  // A keep cell without a real value: its exact value is the 32-bit walk's.
  *w = before;
  return false;
}

#else

bool band_fits_wide(const band_walk *) { return false; }
bool band_xdrop_wide(band_walk *, bool) { return false; }

#endif
