// scoring.h -- the substitution matrix and the built-in cost sets.
//
// substitution_matrix[x][y]: score of query code x against text code y
// (codes of sequence.h). A C G T R Y (either case) are scored from the
// costs, U/u exactly as T, every other code with the "other" cost.
// max_abs_cost is the largest absolute value ever written by a fill.
#pragma once

#include <cstdint>

extern int64_t **substitution_matrix; // 32 x 32
extern int64_t max_abs_cost;

// The matrix as one flat block: int_directtable lays the 32 rows end to
// end, so entry (x, y) sits at (x << SCORE_SHIFT) | y. The kernels read it
// this way, one load per character pair.
enum : int { SCORE_SHIFT = 5 };
inline const int64_t *score_table() { return substitution_matrix[0]; }

// The matrix in bytes for the vector kernels: rows[0][x][y] = entry (x, y)
// and rows[1][y][x] = entry (x, y), so either code can pick a 32-byte row.
// False (rows unspecified) if an entry does not fit in a signed byte.
bool byte_score_rows(int8_t rows[2][32][32]);

// Row -M: match, transversion, transition, other, gap open, gap extend.
extern const int64_t builtin_costs[5][6];

void build_matrix();                          // from settings.costs
void fill_matrix_from_values(const int64_t v[16]); // AA, AC, ..., TT
// Rescales the A C G T blocks for the composition; true if an entry changed.
bool rescale_matrix(double **P);

// |v|, with the most negative value mapped to the largest positive one.
inline int64_t cost_magnitude(int64_t v) { return v < 0 ? (v == INT64_MIN ? INT64_MAX : -v) : v; }
