// assemble.cpp -- the walk that joins a tuple list into segments, and the emission of segments as MA records.
#include "extend/assemble.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>

#include "base/fail.h"
#include "base/scoring.h"
#include "base/settings.h"
#include "extend/kernels.h"

namespace {

// The walk over one tuple list. The open segment runs from F to A; P is the
// tuple before A in the segment (none when A = F); S is the segment score and
// S_prime the score the segment had before A was joined.
struct walk {
  tuple_list *list;
  const uint8_t *query;
  int64_t query_length;
  const uint8_t *text;
  int64_t text_length;
  feature *f;
  int64_t off;
  tuple *F, *A, *P;
  int64_t S, S_prime;
};

inline int64_t tgap(const tuple *X, const tuple *Y) { return tuple_text_start(Y) - tuple_text_end(X); }
inline int64_t qgap(const walk &w, const tuple *X, const tuple *Y) {
  return tuple_query_start(Y, w.off) - tuple_query_end(X, w.off);
}

// Y starts within rho of X's end on both sequences.
inline bool within_rho(const walk &w, const tuple *X, const tuple *Y) {
  return qgap(w, X, Y) <= settings.rho && tgap(X, Y) <= settings.rho;
}

int64_t score(const walk &w, const tuple *t) {
  return tuple_score(w.query, tuple_query_start(t, w.off), w.text, tuple_text_start(t), t->size, *w.f->scoring);
}

// Score of joining Y after X. An overlap is charged gmax per overlapping
// position plus one gap for the change of diagonal; otherwise the gap region
// is aligned end to end, pruned below -b. Each caller only compares the
// score with a cut and decides alike for every score at or below it, so
// such a score may come back as any value at or below the cut.
int64_t bridge(const walk &w, const tuple *X, const tuple *Y, int64_t b, int64_t cut) {
  const int64_t tg = tgap(X, Y), qg = qgap(w, X, Y);
  if (tg < 0 || qg < 0)
    return std::min(tg, qg) * w.f->scoring->max_abs_cost + w.f->scoring->gap_open +
           std::abs(X->diag - Y->diag) * w.f->scoring->gap_extend;
  return bridge_xdrop_gapped(w.query, tuple_query_end(X, w.off), qg, w.text, tuple_text_end(X), tg, b, cut, w.f);
}

void release(walk &w, tuple *previous, tuple *t) { DropTupleRun(w.list, previous, t, t, w.f); }

// ---- emission -------------------------------------------------------------

// One end of a segment: how far it may extend, and the best extension so far.
// query, text: start positions (left) or end positions (right).
struct flank : ungapped_end {
  bool full; // both limits reach W: the ungapped pre-filter applies
};

flank left_flank(const walk &w, const tuple *F) {
  const int64_t W = settings.reach;
  flank l = {{tuple_query_start(F, w.off), tuple_text_start(F), 0, 0, 0}, false};
  l.query_limit = std::min(W, l.query);
  l.text_limit = std::min(W, l.text);
  l.full = l.query_limit == W && l.text_limit == W;
  return l;
}

flank right_flank(const walk &w, const tuple *L) {
  const int64_t W = settings.reach;
  flank r = {{tuple_query_end(L, w.off), tuple_text_end(L), 0, 0, 0}, false};
  r.query_limit = std::min(W, std::max<int64_t>(0, w.query_length - r.query));
  r.text_limit = std::min(W, std::max<int64_t>(0, w.text_length - r.text));
  r.full = r.query_limit == W && r.text_limit == W;
  return r;
}

void extend_left(const walk &w, flank *l, bool gapped) {
  const int64_t X = settings.xdrop;
  if (gapped)
    left_xdrop_gapped(w.query, l->query, l->query_limit, w.text, l->text, l->text_limit, X, &l->score, &l->query,
                      &l->text, w.f);
  else
    left_xdrop_ungapped(w.query, l->query, l->query_limit, w.text, l->text, l->text_limit, X, &l->score, &l->query,
                        &l->text, *w.f->scoring, w.f->byte_scores);
}

void extend_right(const walk &w, flank *r, bool gapped) {
  const int64_t X = settings.xdrop;
  if (gapped)
    right_xdrop_gapped(w.query, r->query, r->query_limit, w.text, r->text, r->text_limit, X, &r->score, &r->query,
                       &r->text, w.f);
  else
    right_xdrop_ungapped(w.query, r->query, r->query_limit, w.text, r->text, r->text_limit, X, &r->score, &r->query,
                         &r->text, *w.f->scoring, w.f->byte_scores);
}

// The stretch runs from the start to the end inclusive, one character past
// the aligned region, but never past the chunk: at a chunk end it stops there.
bool complex_enough(const walk &w, const flank &l, const flank &r) {
  const int64_t query_length = std::min(r.query - l.query + 1, w.query_length - l.query);
  const int64_t text_length = std::min(r.text - l.text + 1, w.text_length - l.text);
  return Entropy(w.query, l.query, query_length) > settings.entropy_min &&
         Entropy(w.text, l.text, text_length) > settings.entropy_min;
}

// Extends the segment [F .. L] (P: the tuple before F) and makes it an MA
// if it passes the threshold and the entropy filter; else drops its tuples.
// The ungapped estimate only decides; an MA's coordinates and score come
// from the gapped kernels.
// The flanks are built afresh for the gapped pass rather than copied from
// saved starts: a copy read the just-written record in wider loads than
// its stores, which the processor cannot forward, once per candidate.
void emit(walk &w, tuple *F, tuple *L, tuple *P, int64_t S) {
  flank l = left_flank(w, F), r = right_flank(w, L);
  if (l.full && r.full) {
    xdrop_ungapped_ends(w.query, w.text, settings.xdrop, &l, &r, *w.f->scoring, w.f->byte_scores);
  } else {
    extend_left(w, &l, !l.full);
    extend_right(w, &r, !r.full);
  }
  const int64_t total = l.score + r.score + S;
  count_candidate(w.f, total);
  if (total > w.f->piece.min_score && complex_enough(w, l, r)) {
    if (l.full) {
      l = left_flank(w, F);
      extend_left(w, &l, true);
    }
    if (r.full) {
      r = right_flank(w, L);
      extend_right(w, &r, true);
    }
    CreateMA(l.query, l.text, r.query, r.text, w.list, P, F, L, S + l.score + r.score, w.f);
  } else {
    DropTupleRun(w.list, P, F, L, w.f);
  }
}

// ---- the cases of one walk step ---------------------------------------------

// Join with look-ahead: B is skipped when a stronger tuple E within reach
// of A is better bridged from A directly than through B.
bool skip_for_stronger(walk &w, tuple *B, int64_t sB, int64_t j) {
  tuple *before_E = B;
  for (tuple *E = B->next; E && within_rho(w, w.A, E); before_E = E, E = E->next) {
    const int64_t sE = score(w, E);
    if (sE <= sB) continue;
    const int64_t bound = sE + settings.xdrop;
    const int64_t via_A = bridge(w, w.A, E, bound, -sE);
    if (sE + via_A <= 0) continue;
    // Skipped iff via_B <= via_A - j - sB - 1.
    const int64_t via_B = bridge(w, B, E, bound, via_A - j - sB - 1);
    if (j + sB + via_B < via_A) {
      RESOLVE_OVERLAPS(w.A, E, w.off, w.f);
      DropTupleRun(w.list, w.A, B, before_E, w.f);
      return true;
    }
  }
  return false;
}

void join(walk &w, tuple *B, int64_t T) {
  RESOLVE_OVERLAPS(w.A, B, w.off, w.f);
  w.S_prime = w.S;
  w.P = w.A;
  w.S = T;
  w.A = B;
}

// Replace A by B: B is bridged from P at least as well as the segment did with A.
bool replace_last(walk &w, tuple *B, int64_t sB, int64_t D) {
  if (!w.P || !within_rho(w, w.P, B)) return false;
  const int64_t I = w.S_prime + sB + bridge(w, w.P, B, sB + settings.xdrop, D - w.S_prime - sB - 1);
  if (I < D) return false;
  RESOLVE_OVERLAPS(w.P, B, w.off, w.f);
  release(w, w.P, w.A);
  w.S = I;
  w.A = B;
  return true;
}

// Join the tuple after B, dropping B; the bound uses the score of B.
bool join_after(walk &w, tuple *B, int64_t sB) {
  tuple *E = B->next;
  if (!E || !within_rho(w, w.A, E)) return false;
  const int64_t sE = score(w, E);
  const int64_t Q = w.S + sE + bridge(w, w.A, E, sB + settings.xdrop, std::max(sE, w.S) - w.S - sE - 1);
  if (Q < std::max(sE, w.S)) return false;
  RESOLVE_OVERLAPS(w.A, E, w.off, w.f);
  release(w, w.A, B);
  w.S_prime = w.S;
  w.P = w.A;
  w.S = Q;
  w.A = E;
  return true;
}

// A weaker B is taken alone; the segment stays open.
void take_alone(walk &w, tuple *B, int64_t sB) {
  if (sB > w.f->piece.min_score)
    emit(w, B, B, w.A, sB);
  else
    release(w, w.A, B);
}

// A stronger B closes the segment and starts the next one. F heads the list:
// every tuple before it has left already.
void close_segment(walk &w, tuple *B, int64_t sB) {
  if (w.S > w.f->piece.min_score)
    emit(w, w.F, w.A, nullptr, w.S);
  else
    DropTupleRun(w.list, nullptr, w.F, w.A, w.f);
  w.F = w.A = B;
  w.S = sB;
  w.P = nullptr;
}

void step(walk &w, tuple *B) {
  const int64_t sB = score(w, B);
  const int64_t D = std::max(w.S, sB);
  // Joined iff j > D - S - sB; j is read again only then.
  const int64_t j = bridge(w, w.A, B, sB + settings.xdrop, D - w.S - sB);
  const int64_t T = w.S + j + sB;
  if (T > D) {
    if (!skip_for_stronger(w, B, sB, j)) join(w, B, T);
    return;
  }
  if (replace_last(w, B, sB, D)) return;
  if (join_after(w, B, sB)) return;
  if (sB < w.S)
    take_alone(w, B, sB);
  else
    close_segment(w, B, sB);
}

// The query positions are printed without the diagonal offset.
void print_tuple(feature *f, const tuple *t) {
  worker_printf(f, stdout,
                "\t tuple : [(%9" PRId64 ",%9" PRId64 "),(%9" PRId64 ",%9" PRId64 ")] \t diag : %9" PRId64
                " \t size : %9" PRId64 " \n",
                tuple_query_start(t), tuple_query_end(t), tuple_text_start(t), tuple_text_end(t), t->diag, t->size);
}

} // namespace

void RESOLVE_OVERLAPS(tuple *A, tuple *B, int64_t off, feature *f) {
  if (tuple_query_end(B, off) < tuple_query_start(A, off) || tuple_text_end(B) < tuple_text_start(A)) {
    worker_printf(f, stderr, WARNING_FORMAT, "negative tuple size in RESOLVE_OVERLAPS");
    print_tuple(f, A);
    print_tuple(f, B);
    return;
  }
  if (tuple_query_start(B, off) >= tuple_query_end(A, off) && tuple_text_start(B) >= tuple_text_end(A)) return;
  // Both lose the larger overlap; the overlapped stretch is left to the
  // final alignment.
  const int64_t v =
      std::max(tuple_query_end(A, off) - tuple_query_start(B, off), tuple_text_end(A) - tuple_text_start(B));
  B->size = std::max<int64_t>(B->size - v, 0);
  const int64_t start = tuple_text_start(A);
  A->pos -= v;
  A->size -= v;
  if (A->size < 0) {
    A->pos = start;
    A->size = 0;
  }
}

void Assemble(tuple_list *list, const uint8_t *query, int64_t query_length, const uint8_t *text,
              int64_t text_length, feature *f) {
  if (!list->tuples) return;
  walk w = {list, query, query_length, text, text_length, f, f->piece.diagonal_offset, nullptr, nullptr, nullptr, 0, 0};
  w.F = w.A = list->tuples;
  w.S = score(w, w.F);
  while (tuple *B = w.A->next) step(w, B);
  // The last segment is extended without the threshold pre-check.
  emit(w, w.F, w.A, nullptr, w.S);
}
