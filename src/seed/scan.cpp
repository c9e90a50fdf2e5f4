// scan.cpp -- the scan of the text, the assembly passes and the scan set-up.
#include "seed/scan.h"

#include <algorithm>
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
    if (key == NO_KEY) continue;
    // Every line of the bucket: a frequent key's bucket spans several.
    const KeyList &kl = s.keys[i];
    const int64_t *begin = kl.listcompress + kl.first[key], *end = kl.listcompress + kl.first[key + 1];
    if (begin == end) continue;
    for (uintptr_t a = reinterpret_cast<uintptr_t>(begin) & ~uintptr_t(63); a < reinterpret_cast<uintptr_t>(end); a += 64)
      __builtin_prefetch(reinterpret_cast<const void *>(a));
  }
}

// The probes of a hit cover the words of d - delta .. d + delta: fetch the
// lines at both ends for every hit of the window SLOT_AHEAD windows ahead,
// whose bucket has arrived by then.
enum : int64_t { SLOT_AHEAD = 4 };

template <class W>
void prefetch_slots(const Scan &s, const KeyRing &r, int64_t q) {
  const feature *f = s.f;
  const W *w = static_cast<const W *>(f->last_tuple_pos_with_diag);
  const int64_t mask = f->diagonal_mask, delta = settings.delta;
  for (int64_t i = 0; i < gp_motif.count; i++) {
    const uint64_t key = r.key[i][q % KEY_RING];
    if (key == NO_KEY) continue;
    const KeyList &kl = s.keys[i];
    const int64_t base = q + s.shapes[i].span + f->diagonal_offset;
    for (int64_t j = kl.first[key], end = kl.first[key + 1]; j < end; j++) {
      const int64_t d = base - kl.listcompress[j];
      __builtin_prefetch(&w[(d - delta) & mask], 1);
      __builtin_prefetch(&w[(d + delta) & mask], 1);
    }
  }
}

template <class W>
void scan_window(Scan &s, const KeyRing &r) {
  for (int64_t i = 0; i < gp_motif.count; i++) {
    const uint64_t key = r.key[i][s.p % KEY_RING];
    if (key == NO_KEY) continue;
    const KeyList &kl = s.keys[i];
    const int64_t span = s.shapes[i].span, begin = kl.first[key], count = kl.first[key + 1] - begin;
    if (count > 0) process_bucket<W>(s, kl.listcompress + begin, count, s.p + span, span);
  }
}

bool list_active(const tuple_list *l, int64_t bound) {
  for (const tuple *t = l->tuples; t; t = t->next)
    if (t->pos >= bound) return true;
  return false;
}

void assemble_and_delete(Scan &s, tuple_list *previous) {
  // The next list's tuples will leave the diagonal tables in turn: fetch
  // their slot while this list is assembled.
  const tuple_list *next = previous->next->next;
  if (next && next->tuples) prefetch_diagonal(s.f, next->tuples->diag);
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
template <class W>
void scan_windows(Scan &s, int64_t start, int64_t total) {
  KeyRing r;
  r.next_bad = -1;
  for (int64_t q = 0; q < KEY_AHEAD && q < s.text_length; q++) compute_keys(s, r, q);
  for (int64_t q = 0; q < SLOT_AHEAD && q < s.text_length; q++) prefetch_slots<W>(s, r, q);
  for (s.p = 0; s.p < s.text_length; s.p++) {
    s.f->text_position = s.p;
    if (s.p + KEY_AHEAD < s.text_length) compute_keys(s, r, s.p + KEY_AHEAD);
    if (s.p + KEY_AHEAD / 2 < s.text_length) prefetch_buckets(s, r, s.p + KEY_AHEAD / 2);
    if (s.p + SLOT_AHEAD < s.text_length) prefetch_slots<W>(s, r, s.p + SLOT_AHEAD);
    scan_window<W>(s, r);
    if (s.p % ASSEMBLY_PERIOD == 0) batch(s, start + s.p, total, false);
  }
  batch(s, start + s.text_length, total, true);
}

void scan_text(Scan &s, int64_t start, int64_t total) {
  if (s.f->wide_diagonals)
    scan_windows<uint64_t>(s, start, total);
  else
    scan_windows<uint32_t>(s, start, total);
}

void setup(Scan &s, ScanVariant variant, const uint8_t *query, int64_t query_length, int64_t offset,
           int64_t longest_text_chunk, feature *f) {
  s.variant = variant;
  s.f = f;
  s.query = query;
  s.query_length = query_length;
  s.diag_fill = 0;
  f->tuple_head = f->tuple_tail = CreateTupleList(f, "tl");
  f->diagonal_offset = offset;
  f->clock_mark = worker_clock();
  for (int64_t i = 0; i < gp_motif.count; i++) {
    s.shapes.push_back(make_seed_shape(gp_motif.entry[i]));
    s.keys.push_back(CreateKeyList(query, query_length, i, f));
  }
  open_diagonal_tables(f, query_length + settings.rho + settings.delta + 16388, longest_text_chunk);
  charge_clock(f, &f->cpu_preproc);
  if (variant == GENERAL && !f->last_chunk_diag_used)
    f->last_chunk_diag_used = xalloc<int64_t>(DIAG_RECORD, "last_chunk_diag_used", "\"Assemble\"");
}

// The tables are left empty for the worker's next call.
void release(Scan &s) {
  feature *f = s.f;
  reset_diagonal_tables(s, s.variant != GENERAL);
  for (KeyList &k : s.keys) FreeKeyList(&k);
  ReleaseTupleList(f, f->tuple_head);
  f->tuple_head = f->tuple_tail = nullptr;
}

}  // namespace

void scan_general(const uint8_t *query, int64_t query_length, const SequenceData &text, feature *f) {
  Scan s;
  int64_t longest = 0;
  for (int64_t c = 0; c < text.nbchunks; c++) longest = std::max(longest, text.chunksize[c]);
  setup(s, GENERAL, query, query_length, query_length, longest, f);
  s.n = 0;
  for (f->text_chunk = 0; f->text_chunk < text.nbchunks; f->text_chunk++) {
    // Hits never chain across text chunks: forget the diagonals of the last one.
    reset_diagonal_tables(s, false);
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
  setup(s, variant, query, n, offset, n, f);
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
