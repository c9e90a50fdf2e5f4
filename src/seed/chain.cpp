// chain.cpp -- partner search, tuple chaining and the single-hit test.
#include "seed/chain.h"

#include "run/feature.h"
#include "run/scoring.h"
#include "run/settings.h"
#include "seed/seed.h"

namespace {

void append_new_list(feature *f, tuple *t) {
  tuple_list *l = CreateTupleList();
  l->tuples = t;
  f->tuple_tail->next = l;
  f->tuple_tail = l;
}

// Probes after the first are clamped into the diagonals a hit can have here.
inline int64_t clamp_probe(const ScanState &s, int64_t v, int64_t Z) {
  int64_t lo, hi;
  switch (s.variant) {
    case GENERAL: lo = Z, hi = s.f->diagonal_offset + s.p; break;
    case REVERSE_SINGLE: lo = Z, hi = s.n + s.p; break;
    default: lo = 0, hi = s.p; break;
  }
  if (v > hi) return hi;
  if (v <= lo) return lo;
  return v;
}

// Earlier hit ending no more than rho before this one on both sequences, on
// a diagonal within delta, probed in gv_delta_shift order.
bool find_partner(const ScanState &s, int64_t Z, int64_t d, int64_t *partner_diag, int64_t *partner_end) {
  const int64_t rho = settings.rho, query_end = Z - d;
  for (int64_t i = 0; i <= 2 * settings.delta; i++) {
    int64_t v = d + gv_delta_shift[i];
    if (i >= 1) v = clamp_probe(s, v, Z);
    int64_t e = s.f->last_tuple_pos_with_diag[diag_slot(s.f, v)];
    if (e >= 0 && e >= Z - rho && e - v >= query_end - rho) {
      *partner_diag = v;
      *partner_end = e;
      return true;
    }
  }
  return false;
}

// Extends the chain of the partner's tuple with the hit; false when the hit
// lies behind a tuple of its diagonal (nothing changes then).
bool chain_hit(ScanState &s, int64_t Z, int64_t d, int64_t span, int64_t v, int64_t e) {
  feature *f = s.f;
  tuple *&partner = f->last_tuple_ptr_with_diag[diag_slot(s.f, v)];
  if (!partner) {
    f->nb_chains_built += 1;
    partner = CreateTuple(e, v, gp_motif.min_span);
    append_new_list(f, partner);
  }
  for (tuple *t = partner;; t = t->next) {
    if (t->diag == d) {
      int64_t g = Z - t->pos;
      if (g < 0) return false;
      if (g <= span + 1) {
        t->size += g;
        t->pos = Z;
        f->last_tuple_pos_with_diag[diag_slot(s.f, d)] = Z;
        return true;
      }
    }
    if (!t->next) {
      t->next = CreateTuple(Z, d, span);
      f->last_tuple_ptr_with_diag[diag_slot(s.f, d)] = t->next;
      f->last_tuple_pos_with_diag[diag_slot(s.f, d)] = Z;
      return true;
    }
  }
}

// Ungapped X-drop walks both ways from the hit end; a lone hit scoring above
// the threshold becomes a one-tuple list at once (-c 1).
bool single_hit(ScanState &s, int64_t Z, int64_t h, int64_t d) {
  feature *f = s.f;
  int64_t **M = substitution_matrix;
  const int64_t X = settings.xdrop;
  int64_t sum = 0, R = 0, r = Z;
  if (Z < s.text_length && h < s.query_length)
    for (int64_t k = 0; h + k < s.query_length && Z + k < s.text_length; k++) {
      sum += M[s.query[h + k]][s.text[Z + k]];
      if (sum > R) {
        R = sum;
        r = Z + k + 1;
      } else if (sum < -X - R) {
        break;
      }
    }
  int64_t L = 0, b = Z;
  sum = 0;
  if (h > 0 && Z > 0)
    for (int64_t k = 1; h - k >= 0 && Z - k >= 0; k++) {
      sum += M[s.query[h - k]][s.text[Z - k]];
      if (sum > L) {
        L = sum;
        b = Z - k;
      } else if (sum < -X - L) {
        break;
      }
    }
  f->nb_single_hit_tests += 1;
  if (L + R <= f->min_score) return false;
  f->nb_single_hit_exts += 1;
  f->nb_chains_built += 1;
  tuple *t = CreateTuple(r, d, r - b);
  append_new_list(f, t);
  f->last_tuple_ptr_with_diag[diag_slot(s.f, d)] = t;
  f->last_tuple_pos_with_diag[diag_slot(s.f, d)] = r;
  return true;
}

}  // namespace

void process_hit(ScanState &s, int64_t Z, int64_t h, int64_t span) {
  feature *f = s.f;
  const int64_t d = Z + f->diagonal_offset - h;
  int64_t v, e;
  bool record = true;
  if (find_partner(s, Z, d, &v, &e)) {
    record = chain_hit(s, Z, d, span, v, e);
  } else {
    int64_t last = f->last_tuple_pos_with_diag[diag_slot(s.f, d)];
    int64_t recent = s.variant == GENERAL ? Z - settings.rho : s.p - settings.rho;
    if (!(settings.hit_criterion == 1 && (last < 0 || last < recent) && single_hit(s, Z, h, d))) {
      f->last_tuple_ptr_with_diag[diag_slot(s.f, d)] = nullptr;
      f->last_tuple_pos_with_diag[diag_slot(s.f, d)] = Z;
    }
  }
  if (record && s.variant == GENERAL && s.diag_fill <= DIAG_RECORD_LIMIT) s.diag_used[s.diag_fill++] = d;
  f->nb_single_hits += 1;
}

