// ungapped.cpp -- left and right ungapped X-drop extensions over shifted diagonals.
#include <algorithm>
#include <cstdlib>

#include "extend/kernels.h"
#include "run/scoring.h"
#include "run/settings.h"

struct diagonal_best {
  int64_t score, shift, k; // best sum, its shift and its cell index
  bool found;              // the score was strictly raised
};

// Cell k of shift s pairs query qp + step*k with text tp + step*(s + k);
// k runs over [k_best + skip, L). Shifts are tried 0, +1, -1, ..., +delta,
// -delta until one runs through to L - 1.
static diagonal_best best_diagonal(const uint8_t *query, int64_t qp, const uint8_t *text, int64_t tp, int64_t step,
                                   int64_t skip, int64_t L, int64_t X, int64_t best) {
  const int64_t go = settings.gap_open, ge = settings.gap_extend, delta = settings.delta;
  diagonal_best b = {best, 0, 0, false};
  for (int64_t n = 0; n <= 2 * delta; n++) {
    const int64_t s = n % 2 ? (n + 1) / 2 : -(n / 2);
    // A later shift is entered from the best cell through one gap of
    // |s - s_best| characters; the sum is cut below the absolute bound -X,
    // and a diagonal stops where a character would meet itself.
    int64_t sum = n == 0 ? 0 : b.score + go + std::abs(s - b.shift) * ge;
    bool through = false;
    for (int64_t k = b.k + skip; k < L; k++) {
      const uint8_t *q = query + (qp + step * k), *t = text + (tp + step * (s + k));
      if (q == t) break;
      sum += substitution_matrix[*q][*t];
      if (sum > b.score) b = {sum, s, k, true};
      through = k == L - 1;
      if (sum < -X) break;
    }
    if (through) break;
  }
  return b;
}

void left_xdrop_ungapped(const uint8_t *query, int64_t qp, int64_t query_limit, const uint8_t *text, int64_t tp,
                         int64_t text_limit, int64_t X, int64_t *best, int64_t *query_start, int64_t *text_start) {
  const int64_t L = std::min(query_limit, text_limit) - settings.delta;
  if (L <= 0) return;
  diagonal_best b = best_diagonal(query, qp, text, tp, -1, 1, L, X, *best);
  if (!b.found) return;
  *best = b.score;
  *query_start = qp - b.k;
  *text_start = tp - b.shift - b.k;
}

void right_xdrop_ungapped(const uint8_t *query, int64_t qp, int64_t query_limit, const uint8_t *text, int64_t tp,
                          int64_t text_limit, int64_t X, int64_t *best, int64_t *query_end, int64_t *text_end) {
  const int64_t L = std::min(query_limit, text_limit) - settings.delta;
  if (L <= 0) return;
  diagonal_best b = best_diagonal(query, qp, text, tp, 1, 0, L, X, *best);
  if (!b.found) return;
  *best = b.score;
  *query_end = qp + b.k + 1;
  *text_end = tp + b.shift + b.k + 1;
}
