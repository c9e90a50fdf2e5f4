// ungapped.cpp -- left and right ungapped X-drop extensions over shifted diagonals.
#include <algorithm>
#include <cstdint>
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
template <int Step>
diagonal_best best_diagonal(const uint8_t *query, int64_t qp, const uint8_t *text, int64_t tp, int64_t skip,
                            int64_t L, int64_t X, int64_t best) {
  const int64_t go = settings.gap_open, ge = settings.gap_extend, delta = settings.delta;
  const int64_t *S = score_table();
  // Every cell of shift s pairs two bytes `apart` + step*s apart, so a
  // shift either meets itself at its first cell or never does.
  const int64_t apart = static_cast<int64_t>(reinterpret_cast<uintptr_t>(text) - reinterpret_cast<uintptr_t>(query)) +
                        tp - qp;
  diagonal_best b = {best, 0, 0, false};
  for (int64_t n = 0; n <= 2 * delta; n++) {
    const int64_t s = n % 2 ? (n + 1) / 2 : -(n / 2);
    // A later shift is entered from the best cell through one gap of
    // |s - s_best| characters; the sum is cut below the absolute bound -X,
    // and a diagonal stops where a character would meet itself.
    int64_t sum = n == 0 ? 0 : b.score + go + std::abs(s - b.shift) * ge;
    const int64_t first = b.k + skip;
    if (first >= L || apart + Step * s == 0) continue;
    const uint8_t *q = query + qp + Step * first, *t = text + tp + Step * (s + first);
    int64_t k = first;
    for (; k < L; k++, q += Step, t += Step) {
      sum += S[(static_cast<int64_t>(*q) << SCORE_SHIFT) | *t];
      if (sum > b.score) b = {sum, s, k, true};
      if (sum < -X) break;
    }
    if (k >= L - 1) break; // the shift ran through to its last cell
  }
  return b;
}

void left_xdrop_ungapped(const uint8_t *query, int64_t qp, int64_t query_limit, const uint8_t *text, int64_t tp,
                         int64_t text_limit, int64_t X, int64_t *best, int64_t *query_start, int64_t *text_start) {
  const int64_t L = std::min(query_limit, text_limit) - settings.delta;
  if (L <= 0) return;
  diagonal_best b = best_diagonal<-1>(query, qp, text, tp, 1, L, X, *best);
  if (!b.found) return;
  *best = b.score;
  *query_start = qp - b.k;
  *text_start = tp - b.shift - b.k;
}

void right_xdrop_ungapped(const uint8_t *query, int64_t qp, int64_t query_limit, const uint8_t *text, int64_t tp,
                          int64_t text_limit, int64_t X, int64_t *best, int64_t *query_end, int64_t *text_end) {
  const int64_t L = std::min(query_limit, text_limit) - settings.delta;
  if (L <= 0) return;
  diagonal_best b = best_diagonal<1>(query, qp, text, tp, 0, L, X, *best);
  if (!b.found) return;
  *best = b.score;
  *query_end = qp + b.k + 1;
  *text_end = tp + b.shift + b.k + 1;
}
