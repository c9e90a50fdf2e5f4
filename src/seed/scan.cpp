// scan.cpp -- the scan of the text, the assembly passes and the scan set-up.
#include "seed/scan.h"

#include <cstdlib>
#include <vector>

#include "extend/assemble.h"
#include "run/fail.h"
#include "run/feature.h"
#include "run/report.h"
#include "run/settings.h"
#include "seed/chain.h"
#include "seed/keylist.h"
#include "seed/seed.h"
#include "sequence/sequence.h"

namespace {

enum : int64_t { ASSEMBLY_PERIOD = 16384 };

// The chaining state plus the per-seed index and window shapes of the query chunk.
struct Scan : ScanState {
  std::vector<KeyList> keys;
  std::vector<SeedShape> shapes;
};

// Query hit ends of a bucket are increasing: stop at the first one the variant excludes.
inline bool hit_allowed(const Scan &s, int64_t h, int64_t Z) {
  switch (s.variant) {
    case GENERAL: return true;
    case REVERSE_SINGLE: return h < s.n - Z;
    default: return h < Z - settings.tandem_distance;
  }
}

// Keys are computed KEY_AHEAD windows before they are used, so that the
// scattered index reads they lead to can be fetched in the meantime: the
// bucket bounds KEY_AHEAD windows ahead, the bucket itself half as far.
enum : int64_t { KEY_AHEAD = 16, KEY_RING = 32 };
const uint64_t NO_KEY = ~uint64_t(0);

struct KeyRing {
  uint64_t key[MAX_SEEDS][KEY_RING];
  int64_t next_bad; // first excluded text position at or after the window computed last
};

void compute_keys(Scan &s, KeyRing &r, int64_t q) {
  if (r.next_bad < q) r.next_bad = next_excluded(s.text, q, s.text_length);
  for (int64_t i = 0; i < gp_motif.count; i++) {
    const SeedShape &shape = s.shapes[i];
    uint64_t key = NO_KEY;
    if (q <= s.text_length - shape.span && q + shape.span <= r.next_bad) {
      key = seed_key_unchecked(s.text + q, shape);
      __builtin_prefetch(&s.keys[i].first[key]);
    }
    r.key[i][q % KEY_RING] = key;
  }
}

void prefetch_buckets(const Scan &s, const KeyRing &r, int64_t q) {
  for (int64_t i = 0; i < gp_motif.count; i++) {
    uint64_t key = r.key[i][q % KEY_RING];
    if (key != NO_KEY) __builtin_prefetch(&s.keys[i].listcompress[s.keys[i].first[key]]);
  }
}

void scan_window(Scan &s, const KeyRing &r) {
  for (int64_t i = 0; i < gp_motif.count; i++) {
    const uint64_t key = r.key[i][s.p % KEY_RING];
    if (key == NO_KEY) continue;
    const KeyList &kl = s.keys[i];
    const int64_t span = s.shapes[i].span, Z = s.p + span;
    const int64_t begin = kl.first[key], end = kl.first[key + 1];
    // The diagonal slots of a bucket's hits are scattered: fetch them all
    // before the first hit waits on its own.
    for (int64_t j = begin; j < end; j++)
      __builtin_prefetch(&s.f->last_tuple_pos_with_diag[diag_slot(s.f, Z + s.f->diagonal_offset - kl.listcompress[j])]);
    for (int64_t j = begin; j < end; j++) {
      int64_t h = kl.listcompress[j];
      if (!hit_allowed(s, h, Z)) break;
      process_hit(s, Z, h, span);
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
  KeyRing r;
  r.next_bad = -1;
  for (int64_t q = 0; q < KEY_AHEAD && q < s.text_length; q++) compute_keys(s, r, q);
  for (s.p = 0; s.p < s.text_length; s.p++) {
    s.f->text_position = s.p;
    if (s.p + KEY_AHEAD < s.text_length) compute_keys(s, r, s.p + KEY_AHEAD);
    if (s.p + KEY_AHEAD / 2 < s.text_length) prefetch_buckets(s, r, s.p + KEY_AHEAD / 2);
    scan_window(s, r);
    if (s.p % ASSEMBLY_PERIOD == 0) batch(s, start + s.p, total, false);
  }
  batch(s, start + s.text_length, total, true);
}

inline void clear_slot(feature *f, int64_t k) {
  f->last_tuple_pos_with_diag[k] = -1;
  f->last_tuple_ptr_with_diag[k] = nullptr;
}

void clear_all_slots(feature *f) {
  for (int64_t k = 0; k <= f->diagonal_mask; k++) clear_slot(f, k);
}

// Hits never chain across text chunks: forget the diagonals of the last one.
void reset_diagonals(Scan &s) {
  if (s.diag_fill > DIAG_RECORD_LIMIT)
    clear_all_slots(s.f);
  else
    for (int64_t k = 0; k < s.diag_fill; k++) clear_slot(s.f, diag_slot(s.f, s.diag_used[k]));
  s.diag_fill = 0;
}

void setup(Scan &s, ScanVariant variant, const uint8_t *query, int64_t query_length, int64_t offset, feature *f) {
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
  f->clock_mark = worker_clock();
  for (int64_t i = 0; i < gp_motif.count; i++) {
    s.shapes.push_back(make_seed_shape(gp_motif.entry[i]));
    s.keys.push_back(CreateKeyList(query, query_length, i, f));
  }
  const int64_t slots = f->diagonal_mask + 1;
  f->last_tuple_pos_with_diag = xalloc<int64_t>(slots, "last_tuple_pos_with_diag", "errmessage");
  f->last_tuple_ptr_with_diag = xalloc<tuple *>(slots, "last_tuple_ptr_with_diag", "errmessage");
  clear_all_slots(f);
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

void scan_general(const uint8_t *query, int64_t query_length, const SequenceData &text, feature *f,
                  int64_t first_chunk, int64_t end_chunk) {
  if (end_chunk < 0) end_chunk = text.nbchunks;
  Scan s;
  setup(s, GENERAL, query, query_length, query_length, f);
  s.n = 0;
  for (f->text_chunk = first_chunk; f->text_chunk < end_chunk; f->text_chunk++) {
    reset_diagonals(s);
    s.text = text.data + text.chunkstart[f->text_chunk];
    s.text_length = text.chunksize[f->text_chunk];
    scan_text(s, text.chunkstart[f->text_chunk], text.size);
  }
  release(s);
}

// The single-sequence variants scan their one text once.
static void scan_single(ScanVariant variant, const uint8_t *query, const uint8_t *text, int64_t n, int64_t offset,
                        feature *f) {
  Scan s;
  setup(s, variant, query, n, offset, f);
  s.n = n;
  s.text = text;
  s.text_length = n;
  f->text_chunk = 0;
  scan_text(s, 0, n);
  release(s);
}

void scan_reverse_single(const uint8_t *query, const uint8_t *forward, int64_t n, feature *f) {
  scan_single(REVERSE_SINGLE, query, forward, n, n, f);
}

void scan_forward_single(const uint8_t *query, int64_t n, feature *f) {
  scan_single(FORWARD_SINGLE, query, query, n, 0, f);
}
