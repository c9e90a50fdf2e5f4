// gapped.cpp -- left and right banded gapped X-drop extensions of a segment.
#include <algorithm>

#include "extend/band.h"
#include "extend/kernels.h"
#include "run/settings.h"

// Runs the band of 2R + 1 diagonals around the start corner with the
// absolute bound -X; returns false when nothing strictly better than *best
// was found. A band too wide for the work buffer (no delta the statistics
// produce comes near) leaves the extension empty rather than overrun it.
static bool extend_band(band_walk *w, int64_t X, int64_t *best, feature *f) {
  if (w->query_limit <= 0 || w->text_limit <= 0) return false;
  const int64_t R = settings.delta + 1;
  w->width = 2 * R + 1;
  if (band_cells(w->width) > BUFFER01_CELLS) return false;
  w->pivot = w->keep = R;
  w->bound = X;
  w->buffer = f->buffer01;
  w->best = *best;
  band_xdrop(w);
  if (w->best <= *best) return false;
  *best = w->best;
  return true;
}

void left_xdrop_gapped(const uint8_t *query, int64_t qp, int64_t query_limit, const uint8_t *text, int64_t tp,
                       int64_t text_limit, int64_t X, int64_t *best, int64_t *query_start, int64_t *text_start,
                       feature *f) {
  band_walk w = {};
  w.query = query;
  w.text = text;
  w.query_first = qp - 1;
  w.text_first = tp - 1;
  w.step = -1;
  w.query_limit = query_limit;
  w.text_limit = text_limit;
  if (!extend_band(&w, X, best, f)) return;
  *query_start = qp - w.best_j;
  *text_start = tp - w.best_i;
}

void right_xdrop_gapped(const uint8_t *query, int64_t qp, int64_t query_limit, const uint8_t *text, int64_t tp,
                        int64_t text_limit, int64_t X, int64_t *best, int64_t *query_end, int64_t *text_end,
                        feature *f) {
  band_walk w = {};
  w.query = query;
  w.text = text;
  w.query_first = qp;
  w.text_first = tp;
  w.step = 1;
  w.query_limit = query_limit;
  w.text_limit = text_limit;
  if (!extend_band(&w, X, best, f)) return;
  *query_end = qp + w.best_j;
  *text_end = tp + w.best_i;
}
