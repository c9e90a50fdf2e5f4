// scoring.cpp -- substitution matrix fills and the composition-bias rescaling.
#include "run/scoring.h"

#include <cmath>
#include <cstdlib>

#include "run/settings.h"

int64_t **substitution_matrix = nullptr;
int64_t max_abs_cost = 0;

const int64_t builtin_costs[5][6] = {
    {1, -3, -2, -3, -8, -2},
    {2, -3, -2, -3, -12, -4},
    {3, -3, -2, -3, -16, -4},
    {5, -4, -3, -4, -16, -4},
    {5, -4, -2, -4, -16, -4},
};

// A C G T R Y in either case take part in the scoring; U/u copy T.
static bool scored_code(int x) { return (x >= 0 && x <= 5) || (x >= 16 && x <= 21); }
static bool is_u(int x) { return x == 7 || x == 23; }

static void note_cost(int64_t score) {
  int64_t a = cost_magnitude(score);
  if (a > max_abs_cost) max_abs_cost = a;
}

// U and u follow T; the row-by-row visit has already finalised the T row and column.
static void copy_u_entry(int x, int y) {
  if (is_u(x) && is_u(y))
    substitution_matrix[x][y] = substitution_matrix[3][3];
  else if (is_u(y))
    substitution_matrix[x][y] = substitution_matrix[x][3];
  else if (is_u(x))
    substitution_matrix[x][y] = substitution_matrix[3][y];
}

void build_matrix() {
  enum { MATCH, TRANSVERSION, TRANSITION, OTHER };
  for (int x = 0; x < 32; x++)
    for (int y = 0; y < 32; y++) {
      int which;
      if (!scored_code(x) || !scored_code(y))
        which = OTHER;
      else if (x % 16 == y % 16)
        which = MATCH;
      else if ((x & 1) == (y & 1))
        which = TRANSITION;
      else
        which = TRANSVERSION;
      int64_t score = static_cast<int32_t>(settings.costs[which]); // low 32 bits only
      substitution_matrix[x][y] = score;
      note_cost(score);
      copy_u_entry(x, y);
    }
}

void fill_matrix_from_values(const int64_t v[16]) {
  for (int x = 0; x < 32; x++)
    for (int y = 0; y < 32; y++) {
      int64_t score = (!scored_code(x) || !scored_code(y)) ? -max_abs_cost : v[(x % 4) * 4 + (y % 4)];
      substitution_matrix[x][y] = score;
      note_cost(score);
      copy_u_entry(x, y);
    }
}

bool byte_score_rows(int8_t rows[2][32][32]) {
  for (int x = 0; x < 32; x++)
    for (int y = 0; y < 32; y++) {
      const int64_t v = substitution_matrix[x][y];
      if (v < INT8_MIN || v > INT8_MAX) return false;
      rows[0][x][y] = rows[1][y][x] = static_cast<int8_t>(v);
    }
  return true;
}

// One rescaled entry. A factor that is infinite or a result that leaves the
// 64-bit range (a base making up about 99% of both files puts ln(1) = 0 in
// the off-diagonal denominator) keeps the entry as it is.
static int64_t rescaled(int64_t s, int a, int b, double p) {
  const double L16 = log(0.0625);
  double r;
  if (a == b)
    r = static_cast<double>(s) * fabs(log(0.01 + p) / L16) + 0.5;
  else
    r = static_cast<double>(s) * fabs(L16 / log(0.01 + p)) - 0.5;
  if (!std::isfinite(r) || fabs(r) >= 9.2e18) return s;
  return static_cast<int64_t>(r);
}

bool rescale_matrix(double **P) {
  static const int block[4][2] = {{0, 0}, {0, 16}, {16, 0}, {16, 16}};
  bool changed = false;
  for (const auto &rc : block) {
    int R = rc[0], C = rc[1];
    for (int a = 0; a < 4; a++) {
      for (int b = 0; b < 4; b++) {
        int64_t s = substitution_matrix[R + a][C + b];
        int64_t v = rescaled(s, a, b, P[a][b]);
        substitution_matrix[R + a][C + b] = v;
        if (v != s) changed = true;
        if (a == 3) substitution_matrix[R + 7][C + b] = v;
      }
      substitution_matrix[R + a][C + 7] = substitution_matrix[R + a][C + 3];
    }
    substitution_matrix[R + 7][C + 7] = substitution_matrix[R + 3][C + 3];
  }
  return changed;
}
