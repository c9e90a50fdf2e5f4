// path.cpp -- the banded dynamic programme and traceback that rebuild an MA's path for every consumer.
#include "align/path.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "base/fail.h"
#include "base/scoring.h"
#include "base/settings.h"
#include "base/table.h"
#include "extend/kernels.h"
#include "seed/ma.h"

namespace {

// One stretch between two fixed corners. A cell stands for x characters of
// the longer side L and y of the shorter side S consumed from the start
// corner; it is stored at row min(x, y), column c + x - y. Character u
// (1-based) of a side lies at first + step * (u - 1): step -1 walks the left
// flank leftwards from its anchors.
struct Band {
  const Scoring *scoring;
  const uint8_t *query, *text;
  bool self; // query and text are the same codes: no position pairs with itself
  int64_t query_first, text_first, step;
  bool long_is_query;
  int64_t s, l, D, c, W;
  int64_t **mt, **in;
  const char *warning_prefix;
};

struct Cell {
  int64_t r, k;
};

Band make_band(const uint8_t *query, int64_t query_first, int64_t m, const uint8_t *text, int64_t text_first,
               int64_t n, int64_t step, bool flank, const Scoring *scoring) {
  Band b{};
  b.scoring = scoring;
  b.query = query;
  b.text = text;
  b.self = query == text;
  b.query_first = query_first;
  b.text_first = text_first;
  b.step = step;
  b.long_is_query = m >= n;
  b.s = std::min(m, n);
  b.l = std::max(m, n);
  b.D = b.l - b.s;
  b.c = settings.delta + 1;
  // A flank keeps the narrow band unless its corner would fall outside it;
  // then it gets the band of an inter-tuple stretch, which always holds it.
  b.W = (flank && b.D <= b.c) ? 2 * settings.delta + 3 : b.D + 2 * settings.delta + 3;
  return b;
}

inline int64_t cell_x(const Band &b, int64_t r, int64_t k) { return k >= b.c ? r + k - b.c : r; }
inline int64_t cell_y(const Band &b, int64_t r, int64_t k) { return k >= b.c ? r : r + b.c - k; }

// Score of the pair that the cell's last aligned column holds.
int64_t sigma(const Band &b, int64_t r, int64_t k) {
  int64_t x = cell_x(b, r, k), y = cell_y(b, r, k);
  int64_t uq = b.long_is_query ? x : y, ut = b.long_is_query ? y : x;
  int64_t qi = b.query_first + b.step * (uq - 1), ti = b.text_first + b.step * (ut - 1);
  if (b.self && qi == ti) return MINUS_INFINITY;
  return b.scoring->at(b.query[qi], b.text[ti]);
}

// Neighbour a (x - 1, y), reached by an L-only column; b (x, y - 1), by an S-only one.
inline bool has_a(const Band &, int64_t k) { return k > 0; }
inline bool has_b(const Band &b, int64_t k) { return k < b.W - 1; }
inline Cell cell_a(const Band &b, int64_t r, int64_t k) { return k > b.c ? Cell{r, k - 1} : Cell{r - 1, k - 1}; }
inline Cell cell_b(const Band &b, int64_t r, int64_t k) { return k >= b.c ? Cell{r - 1, k + 1} : Cell{r, k + 1}; }

void fill_row0(Band &b) {
  for (int64_t k = 0; k < b.W; k++) {
    int64_t run = k > b.c ? k - b.c : b.c - k;
    b.mt[0][k] = k == b.c ? 0 : MINUS_INFINITY;
    b.in[0][k] = k == b.c ? MINUS_INFINITY : b.scoring->gap_open + (run - 1) * b.scoring->gap_extend;
  }
}

// Score of the pair of L character x and S character y (1-based).
inline int64_t pair_score(const Band &b, int64_t x, int64_t y) {
  const int64_t uq = b.long_is_query ? x : y, ut = b.long_is_query ? y : x;
  const int64_t qi = b.query_first + b.step * (uq - 1), ti = b.text_first + b.step * (ut - 1);
  if (b.self && qi == ti) return MINUS_INFINITY;
  return b.scoring->at(b.query[qi], b.text[ti]);
}

// The cells of sigma and gap_cell, row by row, with the three kinds of
// column (left of c, c, right of c) taken apart so that no cell asks which
// it is: left of c the L character is fixed, right of c the S one; a gap
// cell's neighbours are those cell_a and cell_b give.
void fill_band(Band &b) {
  fill_row0(b);
  const int64_t c = b.c, W = b.W, ge = b.scoring->gap_extend, go = b.scoring->gap_open, step = b.step;
  // Character u of a side at L[step * (u - 1)]; a pair's score at
  // M[l_stride * L code + s_stride * S code], the query code the row.
  const uint8_t *L = b.long_is_query ? b.query + b.query_first : b.text + b.text_first;
  const uint8_t *S = b.long_is_query ? b.text + b.text_first : b.query + b.query_first;
  const int64_t l_stride = b.long_is_query ? int64_t(1) << SCORE_SHIFT : 1;
  const int64_t s_stride = b.long_is_query ? 1 : int64_t(1) << SCORE_SHIFT;
  const int64_t *M = b.scoring->substitution_matrix;
  for (int64_t r = 1; r <= b.s; r++) {
    // Columns whose cell lies within both sides; c is always among them.
    const int64_t lo = std::max<int64_t>(0, c - (b.s - r)), hi = std::min(W - 1, c + (b.l - r));
    int64_t *mt = b.mt[r], *in = b.in[r];
    const int64_t *mt0 = b.mt[r - 1], *in0 = b.in[r - 1];
    // mt[r][k] = sigma + max(mt[r-1][k], in[r-1][k]): the diagonal predecessor.
    if (b.self) {
      for (int64_t k = lo; k < c; k++) mt[k] = pair_score(b, r, r + c - k) + std::max(mt0[k], in0[k]);
      for (int64_t k = c; k <= hi; k++) mt[k] = pair_score(b, r + k - c, r) + std::max(mt0[k], in0[k]);
    } else {
      // Left of c L character r meets S character r + c - k; right of c, L
      // character r + k - c meets S character r.
      const int64_t fixed_l = L[step * (r - 1)] * l_stride, fixed_s = S[step * (r - 1)] * s_stride;
      for (int64_t k = lo; k < c; k++)
        mt[k] = M[fixed_l + S[step * (r + c - k - 1)] * s_stride] + std::max(mt0[k], in0[k]);
      for (int64_t k = c; k <= hi; k++)
        mt[k] = M[L[step * (r + k - c - 1)] * l_stride + fixed_s] + std::max(mt0[k], in0[k]);
    }
    // in reads a same-row neighbour one column nearer c: fill from c outwards.
    in[c] = std::max(ge + std::max(in0[c - 1], in0[c + 1]), go + std::max(mt0[c - 1], mt0[c + 1]));
    for (int64_t k = c - 1; k >= lo; k--) {
      // a = (r - 1, k - 1) when k > 0, b = (r, k + 1).
      const int64_t extend = k > 0 ? std::max(in0[k - 1], in[k + 1]) : in[k + 1];
      const int64_t open = k > 0 ? std::max(mt0[k - 1], mt[k + 1]) : mt[k + 1];
      in[k] = std::max(ge + extend, go + open);
    }
    for (int64_t k = c + 1; k <= hi; k++) {
      // a = (r, k - 1), b = (r - 1, k + 1) when k < W - 1.
      const int64_t extend = k < W - 1 ? std::max(in[k - 1], in0[k + 1]) : in[k - 1];
      const int64_t open = k < W - 1 ? std::max(mt[k - 1], mt0[k + 1]) : mt[k - 1];
      in[k] = std::max(ge + extend, go + open);
    }
  }
}

void band_warning(const Band &b, int number) {
  char text[160];
  snprintf(text, sizeof text, "%s %d", b.warning_prefix, number);
  warning(text);
}

// Positions of the next column, advanced as columns are handed to the sink.
// One emitter serves the whole walk, so that an aligned pair's kind says
// whether the column before it, in whatever piece, is a gap column.
struct Emitter {
  PathSink sink;
  const Scoring *scoring;
  int64_t qpos, tpos;
  bool after_gap;
  bool piece_start; // the next column is the first of an inter-tuple stretch or the right flank
};

void emit(Emitter &e, int64_t kind) {
  if (kind <= COLUMN_PAIR_AFTER_GAP) kind = e.after_gap ? COLUMN_PAIR_AFTER_GAP : COLUMN_PAIR;
  // A tuple that the overlap rule shrank to size 0 lets the gap run ending
  // one piece touch the run opening the next: on the path they are one run.
  if (e.piece_start && e.after_gap && (kind == COLUMN_QUERY_OPEN || kind == COLUMN_TEXT_OPEN))
    kind = kind == COLUMN_QUERY_OPEN ? COLUMN_QUERY_CONTINUE : COLUMN_TEXT_CONTINUE;
  e.piece_start = false;
  e.sink.column(e.sink.context, kind, e.qpos, e.tpos);
  if (kind != COLUMN_TEXT_OPEN && kind != COLUMN_TEXT_CONTINUE) e.qpos++;
  if (kind != COLUMN_QUERY_OPEN && kind != COLUMN_QUERY_CONTINUE) e.tpos++;
  e.after_gap = kind >= COLUMN_QUERY_OPEN;
}

// Where the traceback puts its codes: into bk, corner first, or straight to
// the sink when it already meets the columns from left to right (left flank).
struct CodeOut {
  int32_t *bk;
  int64_t count;
  Emitter *direct;
};

void put_code(CodeOut &out, int64_t code) {
  if (out.bk)
    out.bk[out.count++] = static_cast<int32_t>(code);
  else
    emit(*out.direct, code); // in this reversed frame codes 1/2 name the right neighbour; emit renames them
}

int64_t query_or_text(const Band &b, bool long_side, bool open) {
  bool query_side = long_side == b.long_is_query;
  if (open) return query_side ? COLUMN_QUERY_OPEN : COLUMN_TEXT_OPEN;
  return query_side ? COLUMN_QUERY_CONTINUE : COLUMN_TEXT_CONTINUE;
}

// One traceback step from a cell in the gap state: an opening from the
// substitution state before an extension, the L side before the S side.
void gap_step(const Band &b, Cell &cur, bool &gap, CodeOut &out) {
  int64_t v = b.in[cur.r][cur.k];
  bool a_ok = has_a(b, cur.k), b_ok = has_b(b, cur.k);
  Cell a = a_ok ? cell_a(b, cur.r, cur.k) : cur, n = b_ok ? cell_b(b, cur.r, cur.k) : cur;
  struct Try {
    bool ok;
    Cell to;
    int64_t from;
    bool long_side, open;
  } tries[4] = {
      {a_ok, a, a_ok ? b.mt[a.r][a.k] + b.scoring->gap_open : 0, true, true},
      {b_ok, n, b_ok ? b.mt[n.r][n.k] + b.scoring->gap_open : 0, false, true},
      {a_ok, a, a_ok ? b.in[a.r][a.k] + b.scoring->gap_extend : 0, true, false},
      {b_ok, n, b_ok ? b.in[n.r][n.k] + b.scoring->gap_extend : 0, false, false},
  };
  for (const Try &t : tries) {
    if (t.ok && t.from == v) {
      put_code(out, query_or_text(b, t.long_side, t.open));
      cur = t.to;
      gap = !t.open;
      return;
    }
  }
  // Unreachable with consistent tables: open a run towards a neighbour so
  // that the walk still ends and covers every character.
  band_warning(b, 2);
  bool long_side = a_ok;
  put_code(out, query_or_text(b, long_side, true));
  cur = long_side ? a : n;
  gap = false;
}

// Traceback from `cur` down to the origin, codes from the far corner towards it.
void trace_band(const Band &b, Cell cur, bool gap, CodeOut &out) {
  while (cur.r > 0) {
    if (gap) {
      gap_step(b, cur, gap, out);
      continue;
    }
    int64_t v = b.mt[cur.r][cur.k], sg = sigma(b, cur.r, cur.k);
    if (v == b.mt[cur.r - 1][cur.k] + sg) {
      put_code(out, COLUMN_PAIR);
    } else if (v == b.in[cur.r - 1][cur.k] + sg) {
      put_code(out, COLUMN_PAIR_AFTER_GAP);
      gap = true;
    } else {
      band_warning(b, 1); // unreachable; the diagonal still ends the walk
      put_code(out, COLUMN_PAIR);
    }
    cur.r--;
  }
  // Row 0 away from the origin: one run along a border, opened next to the origin.
  int64_t run = cur.k > b.c ? cur.k - b.c : b.c - cur.k;
  bool long_side = cur.k > b.c;
  for (int64_t i = run; i >= 1; i--) put_code(out, query_or_text(b, long_side, i == 1));
}

// The band tables and the traceback codes of one walk, grown as its pieces
// need and handed from piece to piece: one allocation per walk, not two or
// three per piece. A fill writes every cell it or the traceback reads
// (each row's columns lie within the row before's), so they are not cleared.
struct Scratch {
  int64_t *cells = nullptr, **rows = nullptr;
  int64_t cell_room = 0, row_room = 0;
  int32_t *bk = nullptr;
  int64_t bk_room = 0;
  ~Scratch() {
    free(cells);
    free(rows);
    free(bk);
  }
};

void allocate_tables(Band &b, Scratch &x) {
  const int64_t rows = b.s + 1;
  if (b.W > 0 && rows > INT64_MAX / 16 / (b.W + 1)) allocation_error("itable", "int_directtable");
  if (2 * rows * b.W > x.cell_room) {
    free(x.cells);
    x.cells = nullptr;
    x.cell_room = 2 * rows * b.W;
    x.cells = xalloc<int64_t>(static_cast<size_t>(x.cell_room), "itable", "int_directtable");
  }
  if (2 * rows > x.row_room) {
    free(x.rows);
    x.rows = nullptr;
    x.row_room = 2 * rows;
    x.rows = xalloc<int64_t *>(static_cast<size_t>(x.row_room), "itable", "int_directtable");
  }
  b.mt = x.rows;
  b.in = x.rows + rows;
  for (int64_t r = 0; r < rows; r++) {
    b.mt[r] = x.cells + r * b.W;
    b.in[r] = x.cells + (rows + r) * b.W;
  }
}

int32_t *code_buffer(Scratch &x, int64_t codes, const char *routine) {
  if (codes > x.bk_room) {
    free(x.bk);
    x.bk = nullptr;
    x.bk = xalloc<int32_t>(static_cast<size_t>(codes), "bk", routine);
    x.bk_room = codes;
  }
  return x.bk;
}

inline bool is_kind(int64_t code) { return code >= COLUMN_PAIR && code <= COLUMN_TEXT_CONTINUE; }

// An inter-tuple stretch or the right flank, starting at (qp, tp): the codes
// go into bk from the corner back, then to the sink from left to right.
void walk_forward(const uint8_t *query, int64_t qp, int64_t m, const uint8_t *text, int64_t tp, int64_t n, bool flank,
                  const char *warning_prefix, const char *bk_routine, Emitter &e, Scratch &x) {
  if (m < 0 || n < 0 || (m == 0 && n == 0)) return;
  Band b = make_band(query, qp, m, text, tp, n, 1, flank, e.scoring);
  b.warning_prefix = warning_prefix;
  allocate_tables(b, x);
  int32_t *bk = code_buffer(x, m + n + 1, bk_routine);
  fill_band(b);
  Cell corner{b.s, b.c + b.D};
  CodeOut out{bk, 0, nullptr};
  trace_band(b, corner, b.mt[corner.r][corner.k] < b.in[corner.r][corner.k], out);
  e.qpos = qp;
  e.tpos = tp;
  e.piece_start = true;
  for (int64_t i = out.count - 1; i >= 0; i--) {
    if (is_kind(bk[i]))
      emit(e, bk[i]);
    else
      band_warning(b, 3);
  }
}

// The left flank [qa - m, qa) x [ta - n, ta), both lengths positive, aligned
// leftwards from the anchors. Its traceback meets the columns from left to
// right, so each gap run's opening falls on the run's rightmost column.
void walk_left_flank(const uint8_t *query, int64_t qa, int64_t m, const uint8_t *text, int64_t ta, int64_t n,
                     const char *warning_prefix, Emitter &e, Scratch &x) {
  Band b = make_band(query, qa - 1, m, text, ta - 1, n, -1, true, e.scoring);
  b.warning_prefix = warning_prefix;
  allocate_tables(b, x);
  fill_band(b);
  Cell corner{b.s, b.c + b.D};
  bool gap = b.mt[corner.r][corner.k] < b.in[corner.r][corner.k];
  e.qpos = qa - m;
  e.tpos = ta - n;
  emit(e, COLUMN_PAIR); // the leftmost pair is always aligned
  CodeOut out{nullptr, 0, &e};
  trace_band(b, Cell{corner.r - 1, corner.k}, gap, out);
}

void walk_tuple(const tuple *t, Emitter &e) {
  e.qpos = tuple_query_start(t);
  e.tpos = tuple_text_start(t);
  for (int64_t i = 0; i < t->size; i++) emit(e, COLUMN_PAIR);
}

}  // namespace

void walk_MA_path(const uint8_t *query, const uint8_t *text, const MA *ma, const Scoring &sc, const PathNames &names,
                  PathSink sink) {
  const tuple *t = ma->tuples;
  if (!t) return;
  int64_t qa = tuple_query_start(t), ta = tuple_text_start(t);
  int64_t m = qa - ma->query_start, n = ta - ma->text_start;
  Emitter e{sink, &sc, 0, 0, false, false};
  Scratch x;
  if (m > 0 && n > 0) walk_left_flank(query, qa, m, text, ta, n, names.left_warning, e, x);
  for (;; t = t->next) {
    walk_tuple(t, e);
    int64_t qe = tuple_query_end(t), te = t->pos;
    if (!t->next) {
      m = ma->query_end - qe;
      n = ma->text_end - te;
      if (m > 0 && n > 0) walk_forward(query, qe, m, text, te, n, true, names.right_warning, names.right_bk, e, x);
      return;
    }
    const tuple *u = t->next;
    walk_forward(query, qe, tuple_query_start(u) - qe, text, te, tuple_text_start(u) - te, false,
                 names.stretch_warning, names.stretch_bk, e, x);
  }
}
