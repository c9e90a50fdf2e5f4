// band.h -- the banded gapped X-drop core shared by the bridge and the two end extensions.
#pragma once

#include <cstdint>

struct Scoring;

// One walk over a band of diagonals of the grid that starts at a corner:
// cell (i, j) has consumed i text and j query characters, and sits at band
// index x = pivot + i - j (0 .. width - 1). Shell k holds the band cells with
// min(i, j) = k; shells run from 1 to min(text_limit, query_limit).
struct band_walk {
  const uint8_t *query, *text;
  int64_t query_first, text_first; // positions of characters j = 1 and i = 1
  int64_t step;                    // +1 rightwards, -1 leftwards
  int64_t query_limit, text_limit; // largest j and largest i
  int64_t width, pivot;            // band cells; index of the start corner's diagonal
  int64_t keep;                    // band index that the pruned edges never pass
  int64_t bound;                   // edge cells whose M stays below -bound are pruned
  int64_t *buffer;                 // band_cells(width) cells, owned by the caller
  const Scoring *scoring;          // matrix and gap costs
  const int8_t (*byte_scores)[32][32]; // the matrix in bytes (base/feature.h), or null
  // results
  int64_t best, best_i, best_j; // best M: set by the caller, raised only when strictly exceeded
  int64_t keep_score;           // max(M, G) at index keep in the last shell computed
  bool closed;                  // the edges closed onto keep before the last shell
};

// Four rows (M and G, previous and current) with a sentinel cell at each end.
inline int64_t band_cells(int64_t width) { return 4 * (width + 2); }

// With byte scores, a processor with SSE4.1 and small gap costs and band,
// the walk runs on 32-bit cells four at a time, or, with AVX2, halves of at
// most 16 cells and a gap extension of at most 0, in registers: on 16-bit
// cells where the costs and the length keep every score within 16 bits,
// else on 32-bit ones; the results are the same.
void band_xdrop(band_walk *w);

// The parts band_xdrop and its 32-bit walks share: the band index that pairs
// a byte with itself in every shell (-1: none); whether the 32-bit walks
// apply (byte scores, the processor, costs and band small enough for exact
// 32-bit sums); the sequence codes copied from the corner; and the walks,
// which answer false, doing nothing, where they do not apply.
int64_t band_self_index(const band_walk *w);
bool band_fits_32(const band_walk *w);
void band_copy_codes(uint8_t *out, const uint8_t *first, int64_t step, int64_t limit, int64_t need);
bool band_xdrop_vector(band_walk *w, bool track);
bool band_xdrop_narrow(band_walk *w, bool track);
// The 16-bit register walk: whether its range guard holds, and the walk,
// which also answers false, leaving the walk as it was, where the keep
// cell's value would need the 32-bit walk.
bool band_fits_16(const band_walk *w);
bool band_xdrop_short(band_walk *w, bool track);
