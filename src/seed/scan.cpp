// scan.cpp -- hit detection, the two-hit criterion and tuple chaining.
#include "seed/scan.h"

#include <cstdlib>
#include <vector>

#include "extend/assemble.h"
#include "run/fail.h"
#include "run/feature.h"
#include "run/report.h"
#include "run/scoring.h"
#include "run/settings.h"
#include "seed/keylist.h"
#include "seed/seed.h"
#include "sequence/sequence.h"

namespace {

enum Variant { GENERAL, REVERSE_SINGLE, FORWARD_SINGLE };

// Diagonals touched in the current text chunk, so that only their slots are
// reset before the next chunk (all slots once the record overflows).
enum : int64_t { DIAG_RECORD = 65535, DIAG_RECORD_LIMIT = 65534, ASSEMBLY_PERIOD = 16384 };

struct Scan {
  Variant variant;
  feature *f;
  const uint8_t *query;
  int64_t query_length;
  const uint8_t *text; // current text chunk
  int64_t text_length;
  int64_t n;           // sequence length of the single-sequence variants
  int64_t p;           // current window start
  std::vector<KeyList> keys;
  std::vector<SeedShape> shapes;
  int64_t *diag_used;
  int64_t diag_fill;
};

inline int64_t slot(const Scan &s, int64_t d) { return d & s.f->diagonal_mask; }

void append_new_list(feature *f, tuple *t) {
  tuple_list *l = CreateTupleList();
  l->tuples = t;
  f->tuple_tail->next = l;
  f->tuple_tail = l;
}

// Probes after the first are clamped into the diagonals a hit can have here.
inline int64_t clamp_probe(const Scan &s, int64_t v, int64_t Z) {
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
bool find_partner(const Scan &s, int64_t Z, int64_t d, int64_t *partner_diag, int64_t *partner_end) {
  const int64_t rho = settings.rho, query_end = Z - d;
  for (int64_t i = 0; i <= 2 * settings.delta; i++) {
    int64_t v = d + gv_delta_shift[i];
    if (i >= 1) v = clamp_probe(s, v, Z);
    int64_t e = s.f->last_tuple_pos_with_diag[slot(s, v)];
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
bool chain_hit(Scan &s, int64_t Z, int64_t d, int64_t span, int64_t v, int64_t e) {
  feature *f = s.f;
  tuple *&partner = f->last_tuple_ptr_with_diag[slot(s, v)];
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
        f->last_tuple_pos_with_diag[slot(s, d)] = Z;
        return true;
      }
    }
    if (!t->next) {
      t->next = CreateTuple(Z, d, span);
      f->last_tuple_ptr_with_diag[slot(s, d)] = t->next;
      f->last_tuple_pos_with_diag[slot(s, d)] = Z;
      return true;
    }
  }
}

// Ungapped X-drop walks both ways from the hit end; a lone hit scoring above
// the threshold becomes a one-tuple list at once (-c 1).
bool single_hit(Scan &s, int64_t Z, int64_t h, int64_t d) {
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
  f->last_tuple_ptr_with_diag[slot(s, d)] = t;
  f->last_tuple_pos_with_diag[slot(s, d)] = r;
  return true;
}

void process_hit(Scan &s, int64_t Z, int64_t h, int64_t span) {
  feature *f = s.f;
  const int64_t d = Z + f->diagonal_offset - h;
  int64_t v, e;
  bool record = true;
  if (find_partner(s, Z, d, &v, &e)) {
    record = chain_hit(s, Z, d, span, v, e);
  } else {
    int64_t last = f->last_tuple_pos_with_diag[slot(s, d)];
    int64_t recent = s.variant == GENERAL ? Z - settings.rho : s.p - settings.rho;
    if (!(settings.hit_criterion == 1 && (last < 0 || last < recent) && single_hit(s, Z, h, d))) {
      f->last_tuple_ptr_with_diag[slot(s, d)] = nullptr;
      f->last_tuple_pos_with_diag[slot(s, d)] = Z;
    }
  }
  if (record && s.variant == GENERAL && s.diag_fill <= DIAG_RECORD_LIMIT) s.diag_used[s.diag_fill++] = d;
  f->nb_single_hits += 1;
}

// Query hit ends of a bucket are increasing: stop at the first one the variant excludes.
inline bool hit_allowed(const Scan &s, int64_t h, int64_t Z) {
  switch (s.variant) {
    case GENERAL: return true;
    case REVERSE_SINGLE: return h < s.n - Z;
    default: return h < Z - settings.tandem_distance;
  }
}

void scan_window(Scan &s, int64_t next_excluded_pos) {
  for (int64_t i = 0; i < gp_motif.count; i++) {
    const SeedShape &shape = s.shapes[i];
    if (s.p > s.text_length - shape.span || s.p + shape.span > next_excluded_pos) continue;
    uint64_t key = seed_key_unchecked(s.text + s.p, shape);
    const KeyList &kl = s.keys[i];
    const int64_t Z = s.p + shape.span;
    for (int64_t j = kl.first[key], end = kl.first[key + 1]; j < end; j++) {
      int64_t h = kl.listcompress[j];
      if (!hit_allowed(s, h, Z)) break;
      process_hit(s, Z, h, shape.span);
    }
  }
}

bool list_active(const tuple_list *l, int64_t bound) {
  for (const tuple *t = l->tuples; t; t = t->next)
    if (t->pos >= bound) return true;
  return false;
}

void assemble_and_delete(Scan &s, tuple_list *previous) {
  s.f->nb_align_tested += 1;
  Assemble(previous->next, s.query, s.query_length, s.text, s.text_length, s.f);
  DeleteTupleList(s.f, previous);
}

// Lists with no tuple near the current position can no longer grow; a pass
// stops after five active lists so that its cost stays bounded.
void assembly_pass(Scan &s, bool final) {
  feature *f = s.f;
  const tuple_list *stop = final ? nullptr : f->tuple_tail;
  const int64_t bound = s.p - settings.reach;
  int64_t active = 0;
  tuple_list *previous = f->tuple_head;
  while (previous->next && previous->next != stop) {
    tuple_list *l = previous->next;
    if (!final && (!l->tuples || list_active(l, bound))) {
      if (l->tuples && ++active == 5) break;
      previous = l;
      continue;
    }
    assemble_and_delete(s, previous);
  }
}

void batch(Scan &s, int64_t done, int64_t total, bool final) {
  feature *f = s.f;
  show_progress(done, total, f);
  charge_clock(f, &f->cpu_chain);
  assembly_pass(s, final);
  charge_clock(f, &f->cpu_align);
}

// Windows of one text stretch; progress is reported as start + p of total.
void scan_text(Scan &s, int64_t start, int64_t total) {
  int64_t next_bad = next_excluded(s.text, 0, s.text_length);
  for (s.p = 0; s.p < s.text_length; s.p++) {
    s.f->text_position = s.p;
    if (next_bad < s.p) next_bad = next_excluded(s.text, s.p, s.text_length);
    scan_window(s, next_bad);
    if (s.p % ASSEMBLY_PERIOD == 0) batch(s, start + s.p, total, false);
  }
  batch(s, start + s.text_length, total, true);
}

void reset_diagonals(Scan &s) {
  feature *f = s.f;
  if (s.diag_fill > DIAG_RECORD_LIMIT) {
    for (int64_t k = 0; k <= f->diagonal_mask; k++) {
      f->last_tuple_pos_with_diag[k] = -1;
      f->last_tuple_ptr_with_diag[k] = nullptr;
    }
  } else {
    for (int64_t k = 0; k < s.diag_fill; k++) {
      f->last_tuple_pos_with_diag[slot(s, s.diag_used[k])] = -1;
      f->last_tuple_ptr_with_diag[slot(s, s.diag_used[k])] = nullptr;
    }
  }
  s.diag_fill = 0;
}

void setup(Scan &s, Variant variant, const uint8_t *query, int64_t query_length, int64_t offset, feature *f) {
  s.variant = variant;
  s.f = f;
  s.query = query;
  s.query_length = query_length;
  s.diag_used = nullptr;
  s.diag_fill = 0;
  f->tuple_head = f->tuple_tail = CreateTupleList("tl");
  f->diagonal_offset = offset;
  const int64_t bound = query_length + settings.rho + settings.delta + 16388;
  f->diagonal_mask = 0;
  while (f->diagonal_mask <= bound) f->diagonal_mask = (f->diagonal_mask << 1) | 1;
  f->clock_mark = clock();
  for (int64_t i = 0; i < gp_motif.count; i++) {
    s.shapes.push_back(make_seed_shape(gp_motif.entry[i]));
    s.keys.push_back(CreateKeyList(query, query_length, i, f));
  }
  const int64_t slots = f->diagonal_mask + 1;
  f->last_tuple_pos_with_diag = xalloc<int64_t>(slots, "last_tuple_pos_with_diag", "errmessage");
  f->last_tuple_ptr_with_diag = xalloc<tuple *>(slots, "last_tuple_ptr_with_diag", "errmessage");
  for (int64_t k = 0; k < slots; k++) {
    f->last_tuple_pos_with_diag[k] = -1;
    f->last_tuple_ptr_with_diag[k] = nullptr;
  }
  charge_clock(f, &f->cpu_preproc);
  if (variant == GENERAL) s.diag_used = xalloc<int64_t>(DIAG_RECORD, "last_chunk_diag_used", "\"Assemble\"");
}

void release(Scan &s) {
  feature *f = s.f;
  free(f->last_tuple_pos_with_diag);
  free(f->last_tuple_ptr_with_diag);
  f->last_tuple_pos_with_diag = nullptr;
  f->last_tuple_ptr_with_diag = nullptr;
  free(s.diag_used);
  for (KeyList &k : s.keys) FreeKeyList(&k);
  free(f->tuple_head);
  f->tuple_head = f->tuple_tail = nullptr;
}

}  // namespace

void scan_general(const uint8_t *query, int64_t query_length, const SequenceData &text, feature *f) {
  Scan s;
  setup(s, GENERAL, query, query_length, query_length, f);
  s.n = 0;
  for (f->text_chunk = 0; f->text_chunk < text.nbchunks; f->text_chunk++) {
    reset_diagonals(s);
    s.text = text.data + text.chunkstart[f->text_chunk];
    s.text_length = text.chunksize[f->text_chunk];
    scan_text(s, text.chunkstart[f->text_chunk], text.size);
  }
  release(s);
}

void scan_reverse_single(const uint8_t *query, const uint8_t *forward, int64_t n, feature *f) {
  Scan s;
  setup(s, REVERSE_SINGLE, query, n, n, f);
  s.n = n;
  s.text = forward;
  s.text_length = n;
  f->text_chunk = 0;
  scan_text(s, 0, n);
  release(s);
}

void scan_forward_single(const uint8_t *query, int64_t n, feature *f) {
  Scan s;
  setup(s, FORWARD_SINGLE, query, n, 0, f);
  s.n = n;
  s.text = query;
  s.text_length = n;
  f->text_chunk = 0;
  scan_text(s, 0, n);
  release(s);
}
