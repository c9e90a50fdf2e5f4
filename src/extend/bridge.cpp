// bridge.cpp -- end-to-end banded gapped score of the stretch between two tuples.
#include <cstdint>

#include "base/scoring.h"
#include "base/settings.h"
#include "extend/band.h"
#include "extend/kernels.h"

int64_t bridge_xdrop_gapped(const uint8_t *query, int64_t query_start, int64_t query_length,
                            const uint8_t *text, int64_t text_start, int64_t text_length, int64_t bound,
                            feature *f) {
  const int64_t go = f->scoring->gap_open, ge = f->scoring->gap_extend;
  // A stretch empty on one side is one gap (or nothing); no band is needed.
  if (query_length == 0 && text_length == 0) return 0;
  if (query_length == 0) return go + (text_length - 1) * ge;
  if (text_length == 0) return go + (query_length - 1) * ge;

  // The band holds both corners' diagonals (0 and text_length - query_length)
  // and R more on each outer side.
  const int64_t R = settings.delta + 1, diff = text_length - query_length;
  band_walk w = {};
  w.width = (diff < 0 ? -diff : diff) + 2 * R + 1;
  // Too wide for four rows of the work buffer (gaps differing by about a
  // million characters): answer as an emptied band does, the tuples stay apart.
  if (band_cells(w.width) > BUFFER01_CELLS) return -bound;
  w.query = query;
  w.text = text;
  w.query_first = query_start;
  w.text_first = text_start;
  w.step = 1;
  w.query_limit = query_length;
  w.text_limit = text_length;
  w.pivot = R + (diff < 0 ? -diff : 0);
  w.keep = R + (diff > 0 ? diff : 0); // the far corner's diagonal
  w.bound = bound;
  w.buffer = f->extension.buffer01;
  w.scoring = f->scoring;
  w.byte_scores = f->byte_scores;
  w.best = INT64_MAX; // no best cell is tracked
  band_xdrop(&w);
  return w.closed ? -bound : w.keep_score;
}
