// scoring.h -- the scoring record: substitution matrix, gap costs and the
// diagonal probe order, and the built-in cost sets.
//
// substitution_matrix: score of query code x against text code y (codes of
// sequence.h) at (x << SCORE_SHIFT) | y, one load per character pair. A C G T
// R Y (either case) are scored from the costs, U/u exactly as T, every other
// code with the "other" cost. max_abs_cost is the largest absolute value ever
// written by a fill. The run's record is built by the run sequence (run/)
// through `run_scoring`, read through `scoring` and handed to the stages
// (the worker record's `scoring`, or a parameter); a test builds records of
// its own with the same functions.
#pragma once

#include <cstdint>

enum : int { SCORE_SHIFT = 5 };

struct Scoring {
  int64_t substitution_matrix[32 << SCORE_SHIFT] = {};
  int64_t max_abs_cost = 0;
  int64_t gap_open = -16; // both negative: a gap of length L costs gap_open + (L - 1) gap_extend
  int64_t gap_extend = -4;
  // The final matrix in bytes for the vector kernels: byte_rows[0][x][y] =
  // entry (x, y) and byte_rows[1][y][x] = entry (x, y), so either code can
  // pick a 32-byte row. Meaningful only when bytes_fit.
  int8_t byte_rows[2][32][32] = {};
  bool bytes_fit = false;
  int64_t byte_magnitude = 0; // the largest |entry| of the byte rows
  int64_t byte_top = 0;       // the largest entry of the byte rows, or 0 when all are negative
  // 0, -1, 1, -2, 2, ..., -delta, delta (2 delta + 1 entries); none until built.
  int64_t *gv_delta_shift = nullptr;

  int64_t at(int x, int y) const { return substitution_matrix[(x << SCORE_SHIFT) | y]; }
  // The byte rows, or null when an entry does not fit in a signed byte.
  const int8_t (*byte_scores() const)[32][32] { return bytes_fit ? byte_rows : nullptr; }
};

extern Scoring run_scoring;
// Bound to a constant address, so a read costs what a read of the record does.
inline const Scoring &scoring = run_scoring;

// Row -M: match, transversion, transition, other, gap open, gap extend.
extern const int64_t builtin_costs[5][6];

// Fills the matrix from the four costs (match, transversion, transition, other).
void build_matrix(Scoring *s, const int64_t costs[4]);
void fill_matrix_from_values(Scoring *s, const int64_t v[16]); // AA, AC, ..., TT
// Rescales the A C G T blocks for the composition; true if an entry changed.
bool rescale_matrix(Scoring *s, double **P);
// Sets the byte rows from the final matrix.
void set_byte_rows(Scoring *s);
// Builds gv_delta_shift for the given delta; does nothing if it exists already.
void initialise_deltashift(Scoring *s, int64_t delta);

// |v|, with the most negative value mapped to the largest positive one.
inline int64_t cost_magnitude(int64_t v) { return v < 0 ? (v == INT64_MIN ? INT64_MAX : -v) : v; }
