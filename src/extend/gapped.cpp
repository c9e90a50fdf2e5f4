// gapped.cpp -- left and right banded gapped X-drop extensions of a segment.
#include <algorithm>

#include "base/settings.h"
#include "extend/band.h"
#include "extend/kernels.h"

// Runs the band of 2R + 1 diagonals around the start corner (qp, tp) in
// direction step with the absolute bound -X, and moves *query_pos and
// *text_pos to the best cell when it beats *best. A band too wide for the
// work buffer (no delta the statistics produce comes near) leaves the
// extension empty rather than overrun it.
static void extend_band(const uint8_t *query, int64_t qp, int64_t query_limit, const uint8_t *text, int64_t tp,
                        int64_t text_limit, int64_t step, int64_t X, int64_t *best, int64_t *query_pos,
                        int64_t *text_pos, feature *f) {
  if (query_limit <= 0 || text_limit <= 0) return;
  const int64_t R = settings.delta + 1;
  const int64_t width = 2 * R + 1;
  if (band_cells(width) > BUFFER01_CELLS) return;
  // Every field given, none cleared first: clearing the record is a string
  // store, paid per extension. Leftwards the first characters consumed are
  // the ones before the corner.
  band_walk w = {
      query, text, step > 0 ? qp : qp - 1, step > 0 ? tp : tp - 1, step, query_limit, text_limit,
      width, R, R, // pivot, keep
      X, BAND_NO_CUT, f->extension.buffer01, f->scoring, f->byte_scores,
      *best, 0, 0, // best, best_i, best_j
      0, false, false, // keep_score, closed, below_cut
  };
  band_xdrop(&w);
  if (w.best <= *best) return;
  *best = w.best;
  *query_pos = qp + step * w.best_j;
  *text_pos = tp + step * w.best_i;
}

void left_xdrop_gapped(const uint8_t *query, int64_t qp, int64_t query_limit, const uint8_t *text, int64_t tp,
                       int64_t text_limit, int64_t X, int64_t *best, int64_t *query_start, int64_t *text_start,
                       feature *f) {
  extend_band(query, qp, query_limit, text, tp, text_limit, -1, X, best, query_start, text_start, f);
}

void right_xdrop_gapped(const uint8_t *query, int64_t qp, int64_t query_limit, const uint8_t *text, int64_t tp,
                        int64_t text_limit, int64_t X, int64_t *best, int64_t *query_end, int64_t *text_end,
                        feature *f) {
  extend_band(query, qp, query_limit, text, tp, text_limit, 1, X, best, query_end, text_end, f);
}
