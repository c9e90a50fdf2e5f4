// band.h -- the banded gapped X-drop core shared by the bridge and the two end extensions.
#pragma once

#include <algorithm>
#include <cstdint>

struct Scoring;

const int64_t BAND_NO_CUT = INT64_MIN;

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
  // Where keep is the far corner's diagonal and no best is tracked: the
  // caller needs the corner's value only above cut, so a walk may stop as
  // soon as it proves the corner scores at most cut (below_cut). The caller
  // sets it at -bound or above, so either answer (-bound) lies at or below it.
  // The proof takes scoring's byte_top as the largest of the byte scores.
  int64_t cut = BAND_NO_CUT;
  int64_t *buffer;                 // band_cells(width) cells, owned by the caller
  const Scoring *scoring;          // matrix and gap costs
  const int8_t (*byte_scores)[32][32]; // the matrix in bytes (base/feature.h), or null
  // results
  int64_t best, best_i, best_j; // best M: set by the caller, raised only when strictly exceeded
  int64_t keep_score;           // max(M, G) at index keep in the last shell computed
  bool closed;                  // the edges closed onto keep before the last shell
  bool below_cut = false;       // stopped: the far corner scores at most cut
};

// Four rows (M and G, previous and current) with a sentinel cell at each end.
inline int64_t band_cells(int64_t width) { return 4 * (width + 2); }

// With byte scores, a processor with SSE4.1 and small gap costs and band,
// the walk runs on 32-bit cells four at a time, or, with AVX2, halves of at
// most 16 cells and a gap extension of at most 0, in registers: on 16-bit
// cells where the costs and the length keep every score within 16 bits
// (with AVX-512BW both halves in one register), else on 32-bit ones; the
// results are the same.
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
// The same walk with the whole band in one AVX-512BW register, where the
// processor has it and the band folds into it; answers as band_xdrop_short.
bool band_fits_wide(const band_walk *w);
bool band_xdrop_wide(band_walk *w, bool track);

// Shared by the register walks, which keep a bit per band index.
// Bits 0 .. 8 N - 1 of v in reverse order, a byte at a time.
struct band_byte_reversal {
  uint8_t of[256];
  constexpr band_byte_reversal() : of() {
    for (int v = 0; v < 256; v++)
      for (int b = 0; b < 8; b++) of[v] |= static_cast<uint8_t>(((v >> b) & 1) << (7 - b));
  }
};
inline constexpr band_byte_reversal band_reversal;

template <int N>
inline uint64_t band_reverse_bits(uint64_t v) {
  uint64_t out = 0;
  for (int r = 0; r < N; r++)
    out |= static_cast<uint64_t>(band_reversal.of[(v >> (8 * r)) & 0xFF]) << (8 * (N - 1 - r));
  return out;
}

// The edges after pruning, from a bit per band index (bit x set: below the
// bound in this shell and the previous one): lo and hi move inwards past
// set bits, never past keep.
inline void band_pruned_edges(uint64_t below, int64_t keep, int64_t lo, int64_t hi, int64_t *new_lo,
                              int64_t *new_hi) {
  const uint64_t above_lo = ~below & (~uint64_t(0) << lo), upto_hi = ~below & ((uint64_t(2) << hi) - 1);
  *new_lo = std::min<int64_t>(keep, __builtin_ctzll(above_lo));
  *new_hi = upto_hi ? std::max<int64_t>(keep, 63 - __builtin_clzll(upto_hi)) : keep;
}

// The best M of shell k, the cells within both limits and [lo, hi] read in
// increasing x (m(x) gives M): ties keep the earlier cell.
template <typename Value>
inline void band_track_shell(band_walk *w, int64_t k, int64_t lo, int64_t hi, Value m) {
  const int64_t p = w->pivot;
  const int64_t first = std::max(lo, p + k - w->query_limit), last = std::min(hi, p + w->text_limit - k);
  for (int64_t x = first; x <= last; x++) {
    const int64_t v = m(x);
    if (v > w->best) {
      w->best = v;
      w->best_i = k + (x > p ? x - p : 0);
      w->best_j = k + (x < p ? p - x : 0);
    }
  }
}
