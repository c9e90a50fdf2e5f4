// tuple_score.cpp -- ungapped score of a tuple, read with the text code as row.
#include "extend/kernels.h"
#include "run/scoring.h"

int64_t tuple_score(const uint8_t *query, int64_t query_start, const uint8_t *text, int64_t text_start,
                    int64_t length) {
  int64_t score = 0;
  for (int64_t i = 0; i < length; i++) score += substitution_matrix[text[text_start + i]][query[query_start + i]];
  return score;
}
