// regroup.cpp -- joining alignments of one text chunk in passes with growing windows.
#include <algorithm>
#include <cstdlib>

#include "base/fail.h"
#include "base/feature.h"
#include "base/scoring.h"
#include "base/settings.h"
#include "group/group.h"
#include "group/state.h"
#include "group/table.h"
#include "seed/ma.h"
#include "sequence/sequence.h"

// What a join may bridge: gap length times diagonal spread, and the gap area
// between the two tuples that are spliced together.
enum : int64_t { SPREAD_LIMIT = 0x20000, JUNCTION_AREA = 0x80000 };

static int64_t abs64(int64_t v) { return v < 0 ? -v : v; }


static bool ends_at_or_after(const tuple *a, const tuple *b) {
  return tuple_query_end(a) >= tuple_query_end(b) && a->pos >= b->pos;
}

// Estimated score of y appended to x: both scores, one gap opening, one gap
// extension per diagonal of drift, and the worst substitution score over the
// shorter side of the stretch between them.
static int64_t joined_score(const Scoring &sc, const MA *x, const MA *y) {
  const int64_t drift = abs64(start_diagonal(y) - end_diagonal(x));
  const int64_t stretch = std::min(y->text_start - x->text_end, y->query_start - x->query_end);
  return y->score + x->score + sc.gap_open + sc.gap_extend * drift - abs64(sc.max_abs_cost * stretch);
}

// Half-width of the diagonal band searched for partners of an alignment of
// this score: the drift whose gap cost would use the whole score up.
static int64_t band_width(const Scoring &sc, int64_t score) {
  if (sc.gap_extend == 0) return INT64_MAX / 4; // free extension: any drift is affordable
  return sc.gap_open / sc.gap_extend + score / (-sc.gap_extend) + 1;
}

// ---- candidates ---------------------------------------------------------

// Element of T for qe's MA, in the record of its end diagonal; both tables
// empty. `last` is the last tuple of the MA's chain.
static list_MA *enter_tree(feature *f, list_MA *qe, tuple *last) {
  avl_tree *T = &f->grouping->T;
  const int64_t key = end_diagonal(qe->ma);
  diag_record *neighbour = tree_find_nearest(T, key);
  diag_record *r = tree_insert(T, key);
  list_MA *d;
  if (!r->queue.head) {
    d = new_data(r, neighbour, qe);
  } else {
    d = queue_push_and_sort_MA(&r->queue, qe->ma);
    d->link = qe;
    d->customer = xzalloc<partner_table>(1, "l->customer", "\"main_regroup\"");
    d->producer = xzalloc<partner_table>(1, "l->producer", "\"main_regroup\"");
  }
  d->last = last;
  return d;
}

// Older alignment of o against the newer one of d; a pair that would gain
// enters o's customer and d's producer table together or not at all.
static void pair_test(const Scoring &sc, list_MA *o, list_MA *d, int64_t h, int64_t lim) {
  const MA *x = o->ma, *n = d->ma;
  const int64_t dt = n->text_start - x->text_end, dq = n->query_start - x->query_end;
  if (abs64(dt) + 1 > lim || abs64(dq) + 1 > lim) return;
  const tuple *first = n->tuples, *last = o->last;
  const int64_t gt = tuple_text_start(first) - last->pos, gq = tuple_query_start(first) - tuple_query_end(last);
  const int64_t dd = first->diag - last->diag;
  if ((h + abs64(dd)) * std::min(gt, gq) > SPREAD_LIMIT) return;
  const int64_t b = joined_score(sc, x, n);
  if (b <= std::max(n->score, x->score)) return;
  if (table_MA_insert(o->customer, d, b, o) == 1 && table_MA_insert(d->producer, o, b, d) == 0)
    table_MA_delete(o->customer, d);
}

void grouping_test(list_MA *d, feature *f) {
  const MA *n = d->ma;
  const int64_t a = start_diagonal(n), band = band_width(*f->scoring, n->score);
  const int64_t h = 2 * settings.delta + 1, lim = SPREAD_LIMIT / h;
  // Records around the new one's diagonal, nearest to a first, until both
  // sides leave the band.
  diag_record *p = tree_find_nearest(&f->grouping->T, end_diagonal(n));
  diag_record *q = p->next, *r = p;
  for (;;) {
    for (list_MA *o = r->queue.tail; o; o = o->prev) {
      if (o != d) pair_test(*f->scoring, o, d, h, lim);
      f->work.nb_grouping_tests += 1;
    }
    if (r == p)
      p = p->prev;
    else
      q = q->next;
    if (p && p->key < a - band) p = nullptr;
    if (q && q->key > a + band) q = nullptr;
    if (!p && !q) return;
    if (!p || !q)
      r = p ? p : q;
    else
      r = (q->key - a) < (a - p->key) ? q : p;
  }
}

// ---- junction of two tuple chains -----------------------------------------

struct junction {
  tuple *h; // last tuple kept of the older chain
  tuple *i; // first tuple kept of the newer chain
};

// Y's chain overlaps X's start: the pair of tuples leaving the smallest gap.
static bool closest_pair(tuple *c0, tuple *o0, junction *j) {
  tuple *cur = c0;
  while (cur->next && ends_at_or_after(o0, cur->next)) cur = cur->next;
  int64_t best = JUNCTION_AREA;
  j->h = j->i = nullptr;
  tuple *o = o0;
  for (tuple *h = cur; h; h = h->next) {
    while (o && !ends_at_or_after(o, h)) o = o->next;
    if (!o) break;
    const int64_t gq = tuple_query_start(o) - tuple_query_end(h), gt = tuple_text_start(o) - h->pos;
    if (gq <= 0 || gt <= 0) {
      j->h = h;
      j->i = o;
      best = 0;
    } else if (gq * gt < best) {
      j->h = h;
      j->i = o;
      best = gq * gt;
    }
  }
  return j->h != nullptr;
}

static bool find_junction(const MA *x, const MA *y, junction *j) {
  tuple *c0 = x->tuples, *o0 = y->tuples;
  if (ends_at_or_after(o0, c0)) return closest_pair(c0, o0, j);
  tuple *i = o0;
  while (i && !ends_at_or_after(i, c0)) i = i->next;
  if (!i) return false;
  j->h = c0;
  j->i = i;
  return true;
}

static void free_tuples(tuple *t, const tuple *stop) {
  while (t != stop) {
    tuple *next = t->next;
    free(t);
    t = next;
  }
}

// X's chain up to h continues with Y's from i, i trimmed to start after h.
// The tuples cut off on either side are released; Y keeps none.
static void splice(MA *y, const junction &j) {
  const int64_t cut =
      std::max<int64_t>({0, tuple_query_end(j.h) - tuple_query_start(j.i), j.h->pos - tuple_text_start(j.i)});
  j.i->size -= cut;
  free_tuples(j.h->next, nullptr);
  free_tuples(y->tuples, j.i);
  j.h->next = j.i;
  y->tuples = nullptr;
}

// ---- settling -------------------------------------------------------------

// X (element d, already out of T and Q) absorbs Y (element e, d's best
// customer, whose best producer is d) and re-enters the window.
static void join(list_MA *d, list_MA *e, const junction &jn, feature *f) {
  grouping_state *g = f->grouping;
  MA *x = d->ma, *y = e->ma;
  f->work.nb_align_linked += 1;
  tree_q_delete(&g->T, y); // e, by the symmetry of the tables
  list_MA *k = e->link;
  queue_unlink(&g->Q, k);
  if (k->customer) warning("window_deleter : list_MA_pac->customer is not empty");
  if (k->producer) warning("window_deleter : list_MA_pac->customer is not empty");
  free(k);
  splice(y, jn);
  x->score = joined_score(*f->scoring, x, y);
  x->query_end = y->query_end;
  x->text_end = y->text_end;
  // Nothing may keep d or e. d's producers are not carried over: the
  // grouping test of the joined alignment below finds them again, with
  // the joined score.
  forget_in_customers(d, 1);
  forget_in_producers(e, 1);
  forget_in_producers(d, 0);
  free(d->customer);
  free(d->producer);
  free(e->producer);
  list_MA *m = enter_tree(f, queue_push_and_sort_MA(&g->Q, x), e->last);
  free(m->customer);
  m->customer = e->customer;
  for (int64_t i = 0; i < m->customer->count; i++) {
    list_MA *u = m->customer->element[i];
    table_MA_delete(u->producer, e);
    table_MA_insert(u->producer, m, x->score, u);
  }
  grouping_test(m, f);
  free(d);
  free(e);
}

// Joins d's alignment with its best mutual partner, trying the next
// candidate while the chains have no junction, or releases it.
static void settle(list_MA *d, feature *f) {
  while (d->customer->count > 0) {
    list_MA *e = d->customer->element[0];
    if (e->producer->count == 0 || e->producer->element[0] != d) break;
    junction jn;
    if (find_junction(d->ma, e->ma, &jn)) {
      join(d, e, jn, f);
      return;
    }
    table_MA_delete(d->customer, e);
    table_MA_delete(e->producer, d);
  }
  release_element(d);
}

void window_deleter(int64_t limit, feature *f) {
  grouping_state *g = f->grouping;
  while (g->Q.head && g->Q.head->ma->text_end < limit) {
    list_MA *d = tree_q_delete(&g->T, g->Q.head->ma);
    free(queue_pop_MA(&g->Q));
    if (!d) {
      warning("window_deleter : missing list_MA_left in T ");
      continue;
    }
    settle(d, f);
  }
}

void clear_tree(feature *f) {
  grouping_state *g = f->grouping;
  while (g->T.root) {
    list_MA *first = g->T.root->record.queue.head;
    MA *x = first->ma;
    if (first->link) {
      queue_unlink(&g->Q, first->link);
      free(first->link);
      first->link = nullptr;
    } else {
      warning("clear_tree() : missing prod_and_cust in Q ");
    }
    list_MA *e = tree_q_delete(&g->T, x);
    if (!e) {
      warning("clear_tree() : missing prod_and_cust in T ");
      break; // the root would be met again forever
    }
    release_element(e);
  }
  while (list_MA *e = queue_pop_MA(&g->Q)) free(e);
}

// ---- passes ---------------------------------------------------------------

static MA *first_of_run(MA *prev, feature *f) { return prev ? prev->next : f->ma_head; }

// Frees the absorbed MAs of the run after prev, relinking around them;
// returns the last kept MA (prev when none is).
static MA *sweep(MA *prev, int64_t chunk, feature *f) {
  MA **link = prev ? &prev->next : &f->ma_head;
  MA *kept = prev;
  bool any_kept = false;
  while (*link && (*link)->chunk == chunk) {
    MA *m = *link;
    if (m->tuples) {
      kept = m;
      any_kept = true;
      link = &m->next;
      continue;
    }
    if (!any_kept) warning("main_regroup() : prev_MA undefined");
    *link = m->next;
    FreeMA(m);
  }
  if (!*link) f->ma_tail = kept;
  return kept;
}

grouping_state *create_grouping_state() { return xzalloc<grouping_state>(1, "feature", "InitFeature"); }

void release_grouping_state(grouping_state *g) { free(g); }

MA *main_regroup(MA *prev, feature *f, int64_t text_size) {
  grouping_state *g = f->grouping;
  MA *s = first_of_run(prev, f);
  if (!s) return prev;
  const int64_t chunk = s->chunk;
  tree_reset(&g->T);
  g->Q.head = g->Q.tail = nullptr;
  g->limit = 0;
  for (MA *n = s; n && n->chunk == chunk; n = n->next) {
    list_MA *d = enter_tree(f, queue_push_and_sort_MA(&g->Q, n), chain_last(n->tuples));
    grouping_test(d, f);
    const int64_t t = n->text_start - g->window;
    if (t > g->limit) {
      g->limit = t;
      window_deleter(g->limit, f);
    }
    f->work.nb_align_postpros += 1;
  }
  g->limit = text_size;
  window_deleter(g->limit, f);
  clear_tree(f);
  return sweep(prev, chunk, f);
}

// The window after *w, in 64 bits so that a large factor cannot wrap;
// false once it would exceed window_max.
static bool next_window(int64_t *w) {
  const double x = static_cast<double>(*w) * settings.window_coef;
  if (!(x < static_cast<double>(settings.window_max))) return false;
  *w = static_cast<int64_t>(x) + 1;
  return true;
}

static MA *last_of_run(MA *m) {
  while (m->next && m->next->chunk == m->chunk) m = m->next;
  return m;
}

void regroup_alignments(feature *f, int64_t text_size) {
  if (settings.window_coef > 1.0) {
    MA *prev = nullptr;
    for (MA *s; (s = first_of_run(prev, f));) {
      MA *last = last_of_run(s); // no pass (window_min above window_max) leaves the run as it is
      for (int64_t w = settings.window_min; w <= settings.window_max;) {
        f->grouping->window = w;
        last = main_regroup(prev, f, text_size);
        if (last == prev || !next_window(&w)) break; // a run that vanished has no later pass
      }
      prev = last;
    }
  }
  if (f->ma_tail) f->ma_tail->next = nullptr;
}
