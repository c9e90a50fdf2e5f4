// band.cpp -- banded gapped X-drop over shells of a band, in four rows of the work buffer.
#include "extend/band.h"

#include <algorithm>
#include <utility>

#include "extend/kernels.h"
#include "run/scoring.h"
#include "run/settings.h"

static inline int64_t max4(int64_t a, int64_t b, int64_t c, int64_t d) {
  return std::max(std::max(a, b), std::max(c, d));
}

// Shell 0: the start corner scores 0; along either border only a gap reaches a cell.
static void start_shell(const band_walk *w, int64_t *Mc, int64_t *Gc) {
  const int64_t go = settings.gap_open, ge = settings.gap_extend;
  Mc[w->pivot] = 0;
  for (int64_t x = w->pivot - 1, j = 1; x >= 0 && j <= w->query_limit; x--, j++) Gc[x] = go + (j - 1) * ge;
  for (int64_t x = w->pivot + 1, i = 1; x < w->width && i <= w->text_limit; x++, i++) Gc[x] = go + (i - 1) * ge;
}

// M values of shell k over [lo, hi], in increasing x (the order ties are settled in).
static void match_pass(band_walk *w, int64_t k, int64_t lo, int64_t hi, const int64_t *Mp, const int64_t *Gp,
                       int64_t *Mc) {
  const int64_t p = w->pivot;
  // M(i, j) = S[q_j][t_i] + max(M(i-1, j-1), G(i-1, j-1)): the diagonal
  //   predecessor is the same index x in the previous shell.
  // x < p: i = k, j = k + p - x (more query consumed); x >= p: j = k, i = k + x - p.
  // S is the sentinel when q_j and t_i are the same byte (self-comparison).
  for (int64_t x = lo; x <= hi; x++) {
    int64_t i = k + (x > p ? x - p : 0), j = k + (x < p ? p - x : 0);
    if (i > w->text_limit || j > w->query_limit) {
      Mc[x] = MINUS_INFINITY;
      continue;
    }
    const uint8_t *q = w->query + (w->query_first + w->step * (j - 1));
    const uint8_t *t = w->text + (w->text_first + w->step * (i - 1));
    int64_t s = q == t ? MINUS_INFINITY : substitution_matrix[*q][*t];
    Mc[x] = s + std::max(Mp[x], Gp[x]);
    if (Mc[x] > w->best) {
      w->best = Mc[x];
      w->best_i = i;
      w->best_j = j;
    }
  }
}

// G values of shell k over [lo, hi], from the centre outwards, because a gap
// predecessor in the current shell lies one cell nearer the centre.
static void gap_pass(const band_walk *w, int64_t k, int64_t lo, int64_t hi, const int64_t *Mp, const int64_t *Gp,
                     const int64_t *Mc, int64_t *Gc) {
  const int64_t go = settings.gap_open, ge = settings.gap_extend, p = w->pivot;
  // G(i, j) = max(go + M(i, j-1), go + M(i-1, j), ge + G(i, j-1), ge + G(i-1, j)):
  //   one gap state for both sequences. (i, j-1) is index x+1, (i-1, j) index x-1.
  // x = p: both in the previous shell; x < p: x+1 current, x-1 previous;
  //   x > p: x-1 current, x+1 previous. Out-of-band neighbours hold the sentinel.
  if (lo <= p && p <= hi) Gc[p] = max4(go + Mp[p + 1], go + Mp[p - 1], ge + Gp[p + 1], ge + Gp[p - 1]);
  for (int64_t x = std::min(hi, p - 1); x >= lo; x--)
    Gc[x] = k + p - x > w->query_limit
                ? MINUS_INFINITY
                : max4(go + Mc[x + 1], ge + Gc[x + 1], go + Mp[x - 1], ge + Gp[x - 1]);
  for (int64_t x = std::max(lo, p + 1); x <= hi; x++)
    Gc[x] = k + x - p > w->text_limit
                ? MINUS_INFINITY
                : max4(go + Mc[x - 1], ge + Gc[x - 1], go + Mp[x + 1], ge + Gp[x + 1]);
}

static inline void kill_cell(int64_t x, int64_t *Mp, int64_t *Mc, int64_t *Gp, int64_t *Gc) {
  Mp[x] = Mc[x] = Gp[x] = Gc[x] = MINUS_INFINITY;
}

void band_xdrop(band_walk *w) {
  const int64_t stride = w->width + 2;
  std::fill(w->buffer, w->buffer + band_cells(w->width), MINUS_INFINITY);
  // Each row has a sentinel cell before index 0 and after index width - 1.
  int64_t *Mp = w->buffer + 1, *Mc = Mp + stride, *Gp = Mc + stride, *Gc = Gp + stride;
  start_shell(w, Mc, Gc);
  const int64_t shells = std::min(w->text_limit, w->query_limit), lowest = -w->bound;
  int64_t lo = 0, hi = w->width - 1;
  w->closed = false;
  for (int64_t k = 1; k <= shells; k++) {
    std::swap(Mp, Mc);
    std::swap(Gp, Gc);
    match_pass(w, k, lo, hi, Mp, Gp, Mc);
    gap_pass(w, k, lo, hi, Mp, Gp, Mc, Gc);
    if (k == shells) break;
    // Edge cells below the absolute bound in this shell and the previous
    // one are abandoned; every abandoned cell holds the sentinel in all four
    // rows, so later shells never read a stale value outside [lo, hi]. The
    // edges stop at keep, and the walk ends once both have closed onto it.
    while (lo < w->keep && Mc[lo] < lowest && Mp[lo] < lowest) kill_cell(lo++, Mp, Mc, Gp, Gc);
    while (hi > w->keep && Mc[hi] < lowest && Mp[hi] < lowest) kill_cell(hi--, Mp, Mc, Gp, Gc);
    if (lo == w->keep && hi == w->keep) {
      w->closed = true;
      break;
    }
  }
  w->keep_score = std::max(Mc[w->keep], Gc[w->keep]);
}
