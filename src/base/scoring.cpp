// scoring.cpp -- substitution matrix fills, the composition-bias rescaling
// and the diagonal probe order.
#include "base/scoring.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "base/fail.h"

Scoring run_scoring;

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

static int64_t &entry(Scoring *s, int x, int y) { return s->substitution_matrix[(x << SCORE_SHIFT) | y]; }

static void set_entry(Scoring *s, int x, int y, int64_t score) {
  entry(s, x, y) = score;
  int64_t a = cost_magnitude(score);
  if (a > s->max_abs_cost) s->max_abs_cost = a;
}

// U and u follow T; the row-by-row visit has already finalised the T row and column.
static void copy_u_entry(Scoring *s, int x, int y) {
  if (is_u(x) && is_u(y))
    entry(s, x, y) = entry(s, 3, 3);
  else if (is_u(y))
    entry(s, x, y) = entry(s, x, 3);
  else if (is_u(x))
    entry(s, x, y) = entry(s, 3, y);
}

void build_matrix(Scoring *s, const int64_t costs[4]) {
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
      set_entry(s, x, y, static_cast<int32_t>(costs[which])); // low 32 bits only
      copy_u_entry(s, x, y);
    }
}

void fill_matrix_from_values(Scoring *s, const int64_t v[16]) {
  for (int x = 0; x < 32; x++)
    for (int y = 0; y < 32; y++) {
      set_entry(s, x, y, (!scored_code(x) || !scored_code(y)) ? -s->max_abs_cost : v[(x % 4) * 4 + (y % 4)]);
      copy_u_entry(s, x, y);
    }
}

void set_byte_rows(Scoring *s) {
  s->bytes_fit = false;
  int64_t magnitude = 0, top = 0;
  for (int x = 0; x < 32; x++)
    for (int y = 0; y < 32; y++) {
      const int64_t v = entry(s, x, y);
      if (v < INT8_MIN || v > INT8_MAX) return;
      s->byte_rows[0][x][y] = s->byte_rows[1][y][x] = static_cast<int8_t>(v);
      magnitude = std::max(magnitude, v < 0 ? -v : v);
      top = std::max(top, v);
    }
  s->byte_magnitude = magnitude;
  s->byte_top = top;
  s->bytes_fit = true;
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

bool rescale_matrix(Scoring *s, double **P) {
  static const int block[4][2] = {{0, 0}, {0, 16}, {16, 0}, {16, 16}};
  bool changed = false;
  for (const auto &rc : block) {
    int R = rc[0], C = rc[1];
    for (int a = 0; a < 4; a++) {
      for (int b = 0; b < 4; b++) {
        int64_t old = entry(s, R + a, C + b);
        int64_t v = rescaled(old, a, b, P[a][b]);
        entry(s, R + a, C + b) = v;
        if (v != old) changed = true;
        if (a == 3) entry(s, R + 7, C + b) = v;
      }
      entry(s, R + a, C + 7) = entry(s, R + a, C + 3);
    }
    entry(s, R + 7, C + 7) = entry(s, R + 3, C + 3);
  }
  return changed;
}

// Own diagonal first, then alternately one further below and above: 0, -1, 1, ..., -delta, delta.
void initialise_deltashift(Scoring *s, int64_t delta) {
  if (s->gv_delta_shift) return;
  int64_t entries = 2 * delta + 1;
  s->gv_delta_shift = xalloc<int64_t>(entries, "gv_delta_shift", "\"initialise_deltashift\"");
  for (int64_t i = 0; i < entries; i++)
    s->gv_delta_shift[i] = (i % 2 == 0) ? (i + 1) / 2 : -((i + 1) / 2);
}
