// bridge.cpp -- end-to-end banded gapped score of the stretch between two tuples.
#include <cstdint>

#include "base/scoring.h"
#include "base/settings.h"
#include "extend/band.h"
#include "extend/kernels.h"

int64_t bridge_xdrop_gapped(const uint8_t *query, int64_t query_start, int64_t query_length,
                            const uint8_t *text, int64_t text_start, int64_t text_length, int64_t bound,
                            int64_t cut, feature *f) {
  const int64_t go = f->scoring->gap_open, ge = f->scoring->gap_extend;
  // A stretch empty on one side is one gap (or nothing); no band is needed.
  if (query_length == 0 && text_length == 0) return 0;
  if (query_length == 0) return go + (text_length - 1) * ge;
  if (text_length == 0) return go + (query_length - 1) * ge;

  // The band holds both corners' diagonals (0 and text_length - query_length)
  // and R more on each outer side.
  const int64_t R = settings.delta + 1, diff = text_length - query_length;
  const int64_t width = (diff < 0 ? -diff : diff) + 2 * R + 1;
  // Too wide for four rows of the work buffer (gaps differing by about a
  // million characters): answer as an emptied band does, the tuples stay apart.
  if (band_cells(width) > BUFFER01_CELLS) return -bound;
  // A cut below -bound is not taken: a band that closes answers -bound,
  // above the cut. Else -bound is an answer at or below the cut, and so is
  // the walk's where it stops below the cut. From the start corner (M 0) a
  // path takes at most m = min(lengths) diagonal steps of at most top and
  // at least d = |diff| gap steps, the first opening (gap costs at most 0):
  // where that cannot rise above the cut, no walk is needed.
  if (cut < -bound || !f->byte_scores || go > 0 || ge > 0) cut = BAND_NO_CUT;
  if (cut != BAND_NO_CUT) {
    const int64_t d = diff < 0 ? -diff : diff;
    const int64_t reach = f->scoring->byte_top * std::min(query_length, text_length) +
                          (d ? go + (d - 1) * std::max(go, ge) : 0);
    if (reach <= cut) return -bound;
  }
  // Every field given, none cleared first: clearing the record is a string
  // store, whose start-up is paid per stretch (and -Wextra names a field
  // left out).
  band_walk w = {
      query, text, query_start, text_start, 1, query_length, text_length,
      width,
      R + (diff < 0 ? -diff : 0), // pivot
      R + (diff > 0 ? diff : 0),  // keep: the far corner's diagonal
      bound, cut, f->extension.buffer01, f->scoring, f->byte_scores,
      INT64_MAX, 0, 0, // best, best_i, best_j: no best cell is tracked
      0, false, false, // keep_score, closed, below_cut
  };
  band_xdrop(&w);
  return w.closed || w.below_cut ? -bound : w.keep_score;
}
