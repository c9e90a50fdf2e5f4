// band.cpp -- banded gapped X-drop over shells of a band, in four rows of the work buffer (64-bit cells).
#include "extend/band.h"

#include <algorithm>
#include <utility>

#include "base/scoring.h"
#include "base/settings.h"
#include "extend/kernels.h"

namespace {

inline int64_t max4(int64_t a, int64_t b, int64_t c, int64_t d) { return std::max(std::max(a, b), std::max(c, d)); }

// Shell 0: the start corner scores 0; along either border only a gap reaches a cell.
void start_shell(const band_walk *w, int64_t *Mc, int64_t *Gc) {
  const int64_t go = w->scoring->gap_open, ge = w->scoring->gap_extend;
  Mc[w->pivot] = 0;
  for (int64_t x = w->pivot - 1, j = 1; x >= 0 && j <= w->query_limit; x--, j++) Gc[x] = go + (j - 1) * ge;
  for (int64_t x = w->pivot + 1, i = 1; x < w->width && i <= w->text_limit; x++, i++) Gc[x] = go + (i - 1) * ge;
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
  const int64_t go = w->scoring->gap_open, ge = w->scoring->gap_extend;
  const int64_t *S = w->scoring->substitution_matrix;
  const int64_t width = w->width, p = w->pivot, stride = width + 2;
  const int64_t QL = w->query_limit, TL = w->text_limit, keep = w->keep;
  const int64_t self = Self ? band_self_index(w) : -1;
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

template <int Step, bool Track>
void walk_either(band_walk *w) {
  if (band_self_index(w) >= 0)
    walk<Step, Track, true>(w);
  else
    walk<Step, Track, false>(w);
}

} // namespace

// Band index whose query and text characters are the same byte in every
// shell (cell (i, j) pairs the bytes query_first + step (j - 1) and
// text_first + step (i - 1)), or -1 when no band cell ever pairs a byte with itself.
int64_t band_self_index(const band_walk *w) {
  const int64_t apart = static_cast<int64_t>(reinterpret_cast<uintptr_t>(w->query) -
                                             reinterpret_cast<uintptr_t>(w->text)) +
                        w->query_first - w->text_first;
  if (apart < -w->width || apart > w->width) return -1;
  const int64_t x = w->pivot + w->step * apart;
  return x >= 0 && x < w->width ? x : -1;
}

// Codes of characters 1, 2, ... taken from `first` in direction `step`,
// then zeros up to `need`, so a vector load past the limit stays in the copy.
void band_copy_codes(uint8_t *out, const uint8_t *first, int64_t step, int64_t limit, int64_t need) {
  const int64_t n = std::min(limit, need);
  if (step > 0)
    std::copy(first, first + n, out);
  else
    for (int64_t c = 0; c < n; c++) out[c] = *(first - c);
  std::fill(out + n, out + need, 0);
}

void band_xdrop(band_walk *w) {
  // The bridge starts from an unbeatable best: it only wants the far corner.
  const bool track = w->best != INT64_MAX;
  w->below_cut = false; // only the folded walk stops at the cut
  if (band_xdrop_wide(w, track) || band_xdrop_short(w, track) || band_xdrop_narrow(w, track) || band_xdrop_vector(w, track)) return;
  if (w->step > 0)
    track ? walk_either<1, true>(w) : walk_either<1, false>(w);
  else
    track ? walk_either<-1, true>(w) : walk_either<-1, false>(w);
}
