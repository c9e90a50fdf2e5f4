// band_narrow.cpp -- the band walk for narrow bands, each half of at most 16 cells held in AVX2 registers.
#include <algorithm>
#include <cstring>

#include "extend/band.h"
#include "extend/kernels.h"
#include "run/settings.h"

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
// so G is a prefix maximum of A, taken in three steps per register (one,
// two lanes within each 128-bit half, then the low half's last lane into the
// high half) and one more per further register. Cell 0's inner neighbour is
// the other half's cell 0 (right: left of the previous shell; left: right of
// the current shell); its max(go + M, ge + G) enters A(0). A dead inner cell
// enters A as the sentinel, so a live cell reads the sentinel from it as the
// other walks do; ge <= 0 keeps the longer sums below that.
//
// Exactness: the 32-bit guard of the vector walk holds (band_fits_32); the
// sums formed here add at most 16 more costs to a value.

template <int N>
struct half {
  __m256i m[N], g[N];
};

struct narrow_consts {
  __m256i go, ge, ge2, ramp4, ramp8, sentinel, floor, one, seven;
};

// Lane i of the result is lane i - 1 of v; lane 0 is lane 7 of prev.
NARROW_INLINE __m256i shift_up(__m256i v, __m256i prev) {
  return _mm256_alignr_epi8(v, _mm256_permute2x128_si256(v, prev, 0x03), 12);
}

// Lane i of the result is lane i + 1 of v; lane 7 is lane 0 of next.
NARROW_INLINE __m256i shift_down(__m256i v, __m256i next) {
  return _mm256_alignr_epi8(_mm256_permute2x128_si256(v, next, 0x21), v, 4);
}

// The prefix maximum of lanes with ge per step, over N registers.
template <int N>
NARROW_INLINE void prefix_max(__m256i (&a)[N], const narrow_consts &c) {
  for (int r = 0; r < N; r++) {
    __m256i x = a[r];
    // Sums are formed before the floor comes in, so nothing wraps.
    x = _mm256_max_epi32(x, _mm256_alignr_epi8(_mm256_add_epi32(x, c.ge), c.floor, 12));
    x = _mm256_max_epi32(x, _mm256_alignr_epi8(_mm256_add_epi32(x, c.ge2), c.floor, 8));
    const __m256i last = _mm256_add_epi32(_mm256_shuffle_epi32(x, 0xFF), c.ramp4);
    a[r] = _mm256_max_epi32(x, _mm256_permute2x128_si256(last, c.floor, 0x02));
  }
  for (int r = 1; r < N; r++)
    a[r] = _mm256_max_epi32(a[r], _mm256_add_epi32(_mm256_permutevar8x32_epi32(a[r - 1], c.seven), c.ramp8));
}

// Scores of the cells of one half: codes[y] against the fixed character's
// row of 32 scores; lanes in `self` score the sentinel.
template <int N>
NARROW_INLINE void half_scores(__m256i (&s)[N], const uint8_t *codes, const int8_t *row, const __m256i (&self)[N],
                               const narrow_consts &c) {
  const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i *>(row));
  const __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i *>(row + 16));
  const __m128i k = N == 1 ? _mm_loadl_epi64(reinterpret_cast<const __m128i *>(codes))
                           : _mm_loadu_si128(reinterpret_cast<const __m128i *>(codes));
  // Bit 4 of a code picks the upper 16 scores (bit 7 of k << 3 drives the blend).
  const __m128i s8 = _mm_blendv_epi8(_mm_shuffle_epi8(low, k), _mm_shuffle_epi8(high, k), _mm_slli_epi16(k, 3));
  s[0] = _mm256_blendv_epi8(_mm256_cvtepi8_epi32(s8), c.sentinel, self[0]);
  if (N == 2) s[N - 1] = _mm256_blendv_epi8(_mm256_cvtepi8_epi32(_mm_srli_si128(s8, 8)), c.sentinel, self[N - 1]);
}

// One shell of one half from its previous shell P. in: a vector whose lanes
// all hold max(go + M, ge + G) of cell 0's inner neighbour; dead: the lanes
// that hold the sentinel in this shell. Sets out to the same for cell 0 of
// this shell, taken before the prefix maximum (which leaves cell 0 as it
// is), so the other half need not wait for it.
template <int N>
NARROW_INLINE half<N> half_shell(const half<N> &P, const __m256i (&s)[N], __m256i in, const __m256i (&dead)[N],
                                 const narrow_consts &c, __m256i *out) {
  half<N> H;
  __m256i a[N];
  for (int r = 0; r < N; r++)
    H.m[r] = _mm256_blendv_epi8(_mm256_add_epi32(s[r], _mm256_max_epi32(P.m[r], P.g[r])), c.sentinel, dead[r]);
  for (int r = 0; r < N; r++) {
    const __m256i next_m = r + 1 < N ? P.m[r + 1] : c.sentinel, next_g = r + 1 < N ? P.g[r + 1] : c.sentinel;
    const __m256i outer = _mm256_max_epi32(_mm256_add_epi32(c.go, shift_down(P.m[r], next_m)),
                                           _mm256_add_epi32(c.ge, shift_down(P.g[r], next_g)));
    const __m256i inner = shift_up(_mm256_add_epi32(c.go, H.m[r]), r == 0 ? in : _mm256_add_epi32(c.go, H.m[r - 1]));
    a[r] = _mm256_blendv_epi8(_mm256_max_epi32(outer, inner), c.sentinel, dead[r]);
  }
  *out = _mm256_broadcastd_epi32(
      _mm256_castsi256_si128(_mm256_max_epi32(_mm256_add_epi32(c.go, H.m[0]), _mm256_add_epi32(c.ge, a[0]))));
  prefix_max<N>(a, c);
  for (int r = 0; r < N; r++) H.g[r] = _mm256_blendv_epi8(a[r], c.sentinel, dead[r]);
  return H;
}

// max(go + M, ge + G) of cell 0 in every lane: cell 0 as the other half's inner neighbour.
template <int N>
NARROW_INLINE __m256i inner_of(const half<N> &H, const narrow_consts &c) {
  return _mm256_broadcastd_epi32(
      _mm256_castsi256_si128(_mm256_max_epi32(_mm256_add_epi32(c.go, H.m[0]), _mm256_add_epi32(c.ge, H.g[0]))));
}

// Lanes outside [first, last] of a half, with first and last broadcast.
template <int N>
NARROW_INLINE void dead_lanes(__m256i (&dead)[N], __m256i first, __m256i last) {
  __m256i index = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
  for (int r = 0; r < N; r++, index = _mm256_add_epi32(index, _mm256_set1_epi32(8)))
    dead[r] = _mm256_or_si256(_mm256_cmpgt_epi32(first, index), _mm256_cmpgt_epi32(index, last));
}

// Bit y set where M of cell y is below `lowest` in both shells.
template <int N>
NARROW_INLINE uint64_t below_bits(const half<N> &H, const half<N> &P, __m256i lowest, bool reverse) {
  uint64_t bits = 0;
  const __m256i back = _mm256_setr_epi32(7, 6, 5, 4, 3, 2, 1, 0);
  for (int r = 0; r < N; r++) {
    __m256i b = _mm256_and_si256(_mm256_cmpgt_epi32(lowest, H.m[r]), _mm256_cmpgt_epi32(lowest, P.m[r]));
    if (reverse) b = _mm256_permutevar8x32_epi32(b, back);
    const uint64_t m = static_cast<uint32_t>(_mm256_movemask_ps(_mm256_castsi256_ps(b)));
    bits |= reverse ? m << (8 * (N - 1 - r)) : m << (8 * r);
  }
  return bits;
}

template <int N>
NARROW_INLINE void store_m(int32_t *out, const half<N> &H) {
  for (int r = 0; r < N; r++) _mm256_storeu_si256(reinterpret_cast<__m256i *>(out + 8 * r), H.m[r]);
}

template <int NR, int NL, bool Track>
NARROW_TARGET void narrow_walk(band_walk *w) {
  const int32_t go = static_cast<int32_t>(settings.gap_open), ge = static_cast<int32_t>(settings.gap_extend);
  const int32_t sentinel = static_cast<int32_t>(MINUS_INFINITY);
  const int64_t width = w->width, p = w->pivot, QL = w->query_limit, TL = w->text_limit, keep = w->keep;
  const int64_t shells = std::min(TL, QL);
  // Code of query character j at qcodes[j - 1], of text character i at tcodes[i - 1].
  const int64_t need = shells + 8 * std::max(NR, NL) + 8;
  uint8_t *qcodes = reinterpret_cast<uint8_t *>(w->buffer), *tcodes = qcodes + need;
  band_copy_codes(qcodes, w->query + w->query_first, w->step, QL, need);
  band_copy_codes(tcodes, w->text + w->text_first, w->step, TL, need);
  const narrow_consts c = {_mm256_set1_epi32(go),
                           _mm256_set1_epi32(ge),
                           _mm256_set1_epi32(2 * ge),
                           _mm256_setr_epi32(ge, 2 * ge, 3 * ge, 4 * ge, 0, 0, 0, 0),
                           _mm256_setr_epi32(ge, 2 * ge, 3 * ge, 4 * ge, 5 * ge, 6 * ge, 7 * ge, 8 * ge),
                           _mm256_set1_epi32(sentinel),
                           _mm256_set1_epi32(INT32_MIN),
                           _mm256_set1_epi32(1),
                           _mm256_set1_epi32(7)};
  const int64_t self = band_self_index(w);
  const int32_t self_right = self >= p ? static_cast<int32_t>(self - p) : -1;
  const int32_t self_left = self >= 0 && self < p ? static_cast<int32_t>(p - 1 - self) : -1;
  __m256i self_r[NR], self_l[NL];
  dead_lanes<NR>(self_r, _mm256_set1_epi32(self_right), _mm256_set1_epi32(self_right));
  dead_lanes<NL>(self_l, _mm256_set1_epi32(self_left), _mm256_set1_epi32(self_left));
  for (__m256i &v : self_r) v = _mm256_andnot_si256(v, _mm256_set1_epi32(-1));
  for (__m256i &v : self_l) v = _mm256_andnot_si256(v, _mm256_set1_epi32(-1));

  // Shell 0 as in start_shell: right cell y has i = y, left cell y has j = y + 1.
  half<NR> R;
  half<NL> L;
  {
    alignas(32) int32_t m[8 * NR], g[8 * NR], lg[8 * NL];
    std::fill(m, m + 8 * NR, sentinel);
    std::fill(g, g + 8 * NR, sentinel);
    std::fill(lg, lg + 8 * NL, sentinel);
    m[0] = 0;
    for (int64_t y = 1; y < width - p && y <= TL; y++) g[y] = go + static_cast<int32_t>(y - 1) * ge;
    for (int64_t y = 0; y < p && y < QL; y++) lg[y] = go + static_cast<int32_t>(y) * ge;
    for (int r = 0; r < NR; r++) {
      R.m[r] = _mm256_load_si256(reinterpret_cast<const __m256i *>(m + 8 * r));
      R.g[r] = _mm256_load_si256(reinterpret_cast<const __m256i *>(g + 8 * r));
    }
    for (int r = 0; r < NL; r++) {
      L.m[r] = c.sentinel;
      L.g[r] = _mm256_load_si256(reinterpret_cast<const __m256i *>(lg + 8 * r));
    }
  }
  const __m256i lowest = _mm256_set1_epi32(static_cast<int32_t>(std::min<int64_t>(std::max<int64_t>(-w->bound, INT32_MIN), INT32_MAX)));
  // Live lanes: right [lo - p, min(hi - p, TL - k)], left [p - 1 - hi, min(p - 1 - lo, QL - k - 1)].
  int64_t lo = 0, hi = width - 1;
  __m256i right_first = _mm256_set1_epi32(static_cast<int32_t>(lo - p));
  __m256i right_last = _mm256_set1_epi32(static_cast<int32_t>(hi - p));
  __m256i left_first = _mm256_set1_epi32(static_cast<int32_t>(p - 1 - hi));
  __m256i left_last = _mm256_set1_epi32(static_cast<int32_t>(p - 1 - lo));
  __m256i text_left = _mm256_set1_epi32(static_cast<int32_t>(TL - 1)), query_left = _mm256_set1_epi32(static_cast<int32_t>(QL - 2));
  __m256i in_r = inner_of(L, c);
  w->closed = false;
  for (int64_t k = 1; k <= shells; k++) {
    const half<NR> RP = R;
    const half<NL> LP = L;
    __m256i dead_r[NR], dead_l[NL], s_r[NR], s_l[NL];
    dead_lanes<NR>(dead_r, right_first, _mm256_min_epi32(right_last, text_left));
    dead_lanes<NL>(dead_l, left_first, _mm256_min_epi32(left_last, query_left));
    text_left = _mm256_sub_epi32(text_left, c.one);
    query_left = _mm256_sub_epi32(query_left, c.one);
    // Right: the query character q_k is fixed, cell y meets t_{k+y}.
    half_scores<NR>(s_r, tcodes + (k - 1), w->byte_scores[0][qcodes[k - 1]], self_r, c);
    // Left: the text character t_k is fixed, cell y meets q_{k+1+y}.
    half_scores<NL>(s_l, qcodes + k, w->byte_scores[1][tcodes[k - 1]], self_l, c);
    __m256i in_l;
    R = half_shell<NR>(RP, s_r, in_r, dead_r, c, &in_l);
    L = half_shell<NL>(LP, s_l, in_l, dead_l, c, &in_r);
    if (Track) {
      // The cells within both limits, in increasing x: ties keep the earlier
      // cell. Only a shell whose maximum beats the best is searched.
      const int32_t bar = static_cast<int32_t>(std::min<int64_t>(std::max<int64_t>(w->best, INT32_MIN), INT32_MAX));
      __m256i top = c.floor;
      for (int r = 0; r < NR; r++) top = _mm256_max_epi32(top, R.m[r]);
      for (int r = 0; r < NL; r++) top = _mm256_max_epi32(top, L.m[r]);
      if (w->best < INT32_MIN || !_mm256_testz_si256(_mm256_cmpgt_epi32(top, _mm256_set1_epi32(bar)),
                                                     _mm256_set1_epi32(-1))) {
        alignas(32) int32_t right[8 * NR], left[8 * NL];
        store_m<NR>(right, R);
        store_m<NL>(left, L);
        const int64_t first = std::max(lo, p + k - QL), last = std::min(hi, p + TL - k);
        for (int64_t x = first; x <= last; x++) {
          const int32_t m = x >= p ? right[x - p] : left[p - 1 - x];
          if (m > w->best) {
            w->best = m;
            w->best_i = k + (x > p ? x - p : 0);
            w->best_j = k + (x < p ? p - x : 0);
          }
        }
      }
    }
    if (k == shells) break;
    // Pruning as in the other walks, from a bit per band index (bit x set:
    // below the bound in this shell and the previous one).
    const uint64_t below = below_bits<NR>(R, RP, lowest, false) << p |
                           below_bits<NL>(L, LP, lowest, true) >> (8 * NL - p);
    const uint64_t above_lo = ~below & (~uint64_t(0) << lo), upto_hi = ~below & ((uint64_t(2) << hi) - 1);
    const int64_t new_lo = std::min<int64_t>(keep, __builtin_ctzll(above_lo));
    const int64_t new_hi = upto_hi ? std::max<int64_t>(keep, 63 - __builtin_clzll(upto_hi)) : keep;
    if (new_lo == keep && new_hi == keep) {
      w->closed = true;
      break;
    }
    if (new_lo != lo || new_hi != hi) {
      lo = new_lo;
      hi = new_hi;
      right_first = _mm256_set1_epi32(static_cast<int32_t>(lo - p));
      right_last = _mm256_set1_epi32(static_cast<int32_t>(hi - p));
      left_first = _mm256_set1_epi32(static_cast<int32_t>(p - 1 - hi));
      left_last = _mm256_set1_epi32(static_cast<int32_t>(p - 1 - lo));
      // The abandoned cells of this shell are read by the next as sentinels.
      __m256i gone_r[NR], gone_l[NL];
      dead_lanes<NR>(gone_r, right_first, right_last);
      dead_lanes<NL>(gone_l, left_first, left_last);
      for (int r = 0; r < NR; r++) {
        R.m[r] = _mm256_blendv_epi8(R.m[r], c.sentinel, gone_r[r]);
        R.g[r] = _mm256_blendv_epi8(R.g[r], c.sentinel, gone_r[r]);
      }
      for (int r = 0; r < NL; r++) {
        L.m[r] = _mm256_blendv_epi8(L.m[r], c.sentinel, gone_l[r]);
        L.g[r] = _mm256_blendv_epi8(L.g[r], c.sentinel, gone_l[r]);
      }
      in_r = inner_of(L, c);
    }
  }
  alignas(32) int32_t m[8 * NR], g[8 * NR], lm[8 * NL], lg[8 * NL];
  for (int r = 0; r < NR; r++) {
    _mm256_store_si256(reinterpret_cast<__m256i *>(m + 8 * r), R.m[r]);
    _mm256_store_si256(reinterpret_cast<__m256i *>(g + 8 * r), R.g[r]);
  }
  for (int r = 0; r < NL; r++) {
    _mm256_store_si256(reinterpret_cast<__m256i *>(lm + 8 * r), L.m[r]);
    _mm256_store_si256(reinterpret_cast<__m256i *>(lg + 8 * r), L.g[r]);
  }
  w->keep_score = keep >= p ? std::max(m[keep - p], g[keep - p]) : std::max(lm[p - 1 - keep], lg[p - 1 - keep]);
}

template <int NR, int NL>
void narrow_either(band_walk *w, bool track) {
  track ? narrow_walk<NR, NL, true>(w) : narrow_walk<NR, NL, false>(w);
}

} // namespace

bool band_xdrop_narrow(band_walk *w, bool track) {
  static const bool has_avx2 = __builtin_cpu_supports("avx2");
  const int64_t right = w->width - w->pivot, left = w->pivot;
  if (!has_avx2 || settings.gap_extend > 0 || right > 16 || left > 16 || !band_fits_32(w)) return false;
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
