// tuple_score.cpp -- ungapped score of a tuple, read with the text code as row.
#include "base/scoring.h"
#include "extend/kernels.h"

int64_t tuple_score(const uint8_t *query, int64_t query_start, const uint8_t *text, int64_t text_start,
                    int64_t length, const Scoring &sc) {
  const int64_t *S = sc.substitution_matrix;
  const uint8_t *q = query + query_start, *t = text + text_start;
  int64_t score = 0;
  for (int64_t i = 0; i < length; i++) score += S[(static_cast<int64_t>(t[i]) << SCORE_SHIFT) | q[i]];
  return score;
}
