// scan.cpp -- the scan of the text, the assembly passes that hand finished
// lists over, and the scan set-up.
#include "seed/scan.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "base/fail.h"
#include "base/feature.h"
#include "base/settings.h"
#include "seed/chain.h"
#include "seed/keylist.h"
#include "seed/seed.h"
#include "sequence/sequence.h"

namespace {

enum : int64_t { ASSEMBLY_PERIOD = SCAN_ASSEMBLY_PERIOD };

// Bits of the values 0 .. n - 1 (none for n <= 1).
int64_t bits_for(int64_t n) {
  int64_t b = 0;
  while (b < 63 && (int64_t(1) << b) < n) b++;
  return b;
}

// A hit gathered from the text index (below) packed as text start, seed,
// query hit end, each field as wide as the query chunk needs, so that the
// radix sort has few digits to order.
struct HitFields {
  int64_t end_bits, seed_bits;
  uint64_t order(uint64_t text_start, int64_t seed, int64_t h) const {
    return (text_start << seed_bits | static_cast<uint64_t>(seed)) << end_bits | static_cast<uint64_t>(h);
  }
  int64_t text_start(uint64_t hit) const { return static_cast<int64_t>(hit >> (seed_bits + end_bits)); }
  int64_t seed(uint64_t hit) const {
    return static_cast<int64_t>(hit >> end_bits) & ((int64_t(1) << seed_bits) - 1);
  }
  int64_t query_end(uint64_t hit) const { return static_cast<int64_t>(hit & ((uint64_t(1) << end_bits) - 1)); }
};

// The chaining state plus the per-seed index and window shapes of the query
// chunk. The index is the one shared by the chunk's text ranges when the
// worker's record names one; else it lives in the record when it has one, so
// that its arrays serve every query chunk; otherwise in own_keys for this call.
struct Scan : ScanState {
  const scan_stages *stages;
  const KeyList *keys;
  std::vector<KeyList> own_keys;
  std::vector<SeedShape> shapes;
  WordKey words[MAX_SEEDS];
  uint64_t key_bits[MAX_SEEDS]; // the same keys by bit extraction (word_key_extract)
  int64_t word_span; // codes in the rolling word: the longest span, 0 when one exceeds a word
  GatheredHits *room = nullptr; // hits taken from the text index, packed by `fields`
  GatheredHits own_hits;        // their room when the record has none
  HitFields fields{};
  HitQueue queue_store;       // the hits of the windows ahead of the scan
  const scan_piece *piece = nullptr; // the piece of a text chunk scanned, or none: all of it
  bool stopped = false;              // the piece ended at a pass point before the chunk's end
  std::vector<int64_t> recent;       // scratch of the snapshots
  int64_t diagonal_bound, longest_text_chunk; // of the diagonal tables
};

// Keys are computed KEY_AHEAD windows before their hits are queued, so that the
// scattered index reads they lead to can be fetched in the meantime: the
// bucket bounds KEY_AHEAD windows ahead, the bucket itself half as far.
enum : int64_t { KEY_AHEAD = 32, KEY_RING = 64 };
const uint64_t NO_KEY = ~uint64_t(0);

inline int64_t ring_slot(int64_t q) { return q & (KEY_RING - 1); }

struct KeyRing {
  uint64_t key[MAX_SEEDS][KEY_RING]; // bucket numbers (find_bucket), NO_KEY for none
  uint64_t live; // bit ring_slot(q): window q has a key of some seed
  int64_t next_bad; // first excluded text position at or after the window computed last
  uint64_t word;    // key codes of the text from the window computed last on, word_span of them
};

uint8_t text_code_key(const Scan &s, int64_t j) { return j < s.text_length ? code_key[s.text[j]] : 0; }

// Windows are computed in increasing order, one position after the other.
// A key with an empty bucket is dropped here, before any index read, unless
// the index has every bound: nearly all its keys have hits, and the few empty
// buckets cost less than the presence bit of every window.
// EXTRACT: the keys come from the rolling word by the bit-extraction
// instruction (word_span is set and the processor has it).
template <bool EXTRACT>
inline void compute_keys(Scan &s, KeyRing &r, int64_t q) {
  const int64_t slot = ring_slot(q);
  uint64_t live = 0;
  if (r.next_bad < q) r.next_bad = next_excluded(s.text, q, s.text_length);
  if (s.word_span) r.word = (r.word << 2) | text_code_key(s, q + s.word_span - 1);
  for (int64_t i = 0; i < gp_motif.count; i++) {
    const SeedShape &shape = s.shapes[i];
    uint64_t key = NO_KEY;
    if (q <= s.text_length - shape.span && q + shape.span <= r.next_bad) {
      const uint64_t k = EXTRACT       ? word_key_extract(r.word, s.key_bits[i], true)
                         : s.word_span ? word_key(r.word, s.words[i])
                                       : seed_key_unchecked(s.text + q, shape);
      // An index with every bound takes an absent key's empty bucket as it is.
      uint64_t bucket = k;
      if (s.keys[i].all_bounds || find_bucket(s.keys[i], k, &bucket)) {
        key = bucket;
        live = 1;
        // Both bounds of the bucket: the second lies in the next line for
        // one key in sixteen (in eight with 64-bit bounds).
        __builtin_prefetch(bucket_start_address(s.keys[i], key));
        __builtin_prefetch(bucket_start_address(s.keys[i], key + 1));
      }
    }
    r.key[i][slot] = key;
  }
  r.live = (r.live & ~(uint64_t(1) << slot)) | (live << slot);
}

// The compiler counts prefetches as free of side effects: a routine doing
// nothing else would be dropped with its calls. The empty asm keeps each one.
inline void fetch_line(uintptr_t a) {
  __builtin_prefetch(reinterpret_cast<const void *>(a));
  asm volatile("" : : "r"(a));
}

void prefetch_buckets(const Scan &s, const KeyRing &r, int64_t q) {
  for (int64_t i = 0; i < gp_motif.count; i++) {
    const uint64_t key = r.key[i][ring_slot(q)];
    if (key == NO_KEY) continue;
    // Every line of the bucket: a frequent key's bucket spans several.
    const KeyList &kl = s.keys[i];
    const uintptr_t list = kl.listcompress ? reinterpret_cast<uintptr_t>(kl.listcompress)
                                           : reinterpret_cast<uintptr_t>(kl.listcompress_wide);
    const uintptr_t entry = kl.listcompress ? sizeof(uint32_t) : sizeof(int64_t);
    const uintptr_t begin = list + entry * static_cast<uintptr_t>(bucket_start(kl, key));
    const uintptr_t end = list + entry * static_cast<uintptr_t>(bucket_start(kl, key + 1));
    // An empty bucket (a key of an index with every bound) fetches nothing.
    for (uintptr_t a = begin & ~uintptr_t(63); begin < end && a < end; a += 64) fetch_line(a);
  }
}

// Queues the hits of window q (its keys computed), returns how many.
template <class W>
int64_t queue_window(Scan &s, const KeyRing &r, int64_t q) {
  int64_t queued = 0;
  for (int64_t i = 0; i < gp_motif.count; i++) {
    const uint64_t key = r.key[i][ring_slot(q)];
    if (key == NO_KEY) continue;
    const KeyList &kl = s.keys[i];
    const int64_t begin = bucket_start(kl, key), count = bucket_start(kl, key + 1) - begin, Z = q + s.shapes[i].span;
    queued += kl.listcompress ? queue_bucket<W>(s, kl.listcompress + begin, count, Z)
                              : queue_bucket<W>(s, kl.listcompress_wide + begin, count, Z);
  }
  return queued;
}

bool list_active(const tuple_list *l, int64_t bound) {
  for (const tuple *t = l->tuples; t; t = t->next)
    if (t->pos >= bound) return true;
  return false;
}

// Lists with no tuple near the current position can no longer grow; a pass
// stops after five active lists so that its cost stays bounded. Each
// finished list is handed to `finish` after the one before.
// The list records lie anywhere in the pool: each is reached LIST_AHEAD
// lists before its test, and its first tuple fetched (the one in the
// record, unless a piece gave the list another head).
template <class Finish>
void assembly_pass(Scan &s, bool final, Finish finish) {
  enum { LIST_AHEAD = 16 };
  feature *f = s.f;
  const tuple_list *stop = final ? nullptr : f->scan.tuple_tail;
  const int64_t bound = s.p - settings.reach;
  int64_t active = 0;
  tuple_list *previous = f->scan.tuple_head;
  const tuple_list *ahead = previous->next;
  for (int k = 0; k < LIST_AHEAD && ahead; k++, ahead = ahead->next) __builtin_prefetch(ahead->tuples);
  while (previous->next && previous->next != stop) {
    tuple_list *l = previous->next;
    // Lists before `ahead` leave the chain; the one it names and those
    // after it stay linked.
    if (ahead) {
      __builtin_prefetch(ahead->tuples);
      ahead = ahead->next;
    }
    if (!final && (!l->tuples || list_active(l, bound))) {
      if (l->tuples && ++active == 5) break;
      previous = l;
      continue;
    }
    finish(previous);
  }
}

// The finished lists of a pass go to the assembly stage as one batch,
// once the tables have forgotten their tuples.
void hand_over_pass(Scan &s, bool final) {
  assembly_batch b = {nullptr, s.p, 0, s.query, s.query_length, s.text, s.text_length};
  tuple_list **end = &b.lists;
  assembly_pass(s, final, [&](tuple_list *previous) {
    *end = detach_list(s, previous);
    end = &(*end)->next;
  });
  if (!b.lists) return;
  forget_lists(s, b.lists, &b.tuples);
  // A piece's lists finished before its own stretch are the earlier piece's.
  if (s.piece && s.p <= s.piece->discard_to) {
    for (tuple_list *l = b.lists, *next; l; l = next) {
      next = l->next;
      tuple_list before = {l, nullptr};
      DeleteTupleList(s.f, &before);
    }
    return;
  }
  s.stages->assemble(s.f, b);
}

void batch(Scan &s, int64_t done, int64_t total, bool final) {
  feature *f = s.f;
  if (!final) age_diagonal_words(s, s.p);
  s.stages->progress(f, done, total);
  // With no tuple list waiting the pass does nothing: reading the clock
  // around it would only cost time.
  if (!f->scan.tuple_head->next) return;
  charge_clock(f, &f->work.cpu_chain);
  hand_over_pass(s, final);
  charge_clock(f, &f->work.cpu_align);
}

// Diagonals of the hits of windows a .. b, found as the scan finds them.
void window_diagonals(const Scan &s, int64_t a, int64_t b, std::vector<int64_t> &out) {
  out.clear();
  int64_t next_bad = -1;
  for (int64_t q = std::max<int64_t>(a, 0); q <= b && q < s.text_length; q++) {
    if (next_bad < q) next_bad = next_excluded(s.text, q, s.text_length);
    for (int64_t i = 0; i < gp_motif.count; i++) {
      const SeedShape &shape = s.shapes[i];
      if (q > s.text_length - shape.span || q + shape.span > next_bad) continue;
      uint64_t key;
      if (!find_bucket(s.keys[i], seed_key_unchecked(s.text + q, shape), &key)) continue;
      const KeyList &kl = s.keys[i];
      const int64_t Z = q + shape.span;
      const int64_t limit = s.variant == GENERAL          ? INT64_MAX
                            : s.variant == REVERSE_SINGLE ? s.n - Z
                                                          : Z - settings.tandem_distance;
      for (int64_t j = bucket_start(kl, key); j < bucket_start(kl, key + 1); j++) {
        const int64_t h = kl.listcompress ? static_cast<int64_t>(kl.listcompress[j]) : kl.listcompress_wide[j];
        if (h >= limit) break;
        out.push_back(Z + s.f->piece.diagonal_offset - h);
      }
    }
  }
}

// After the pass at a pass point of a piece: true stops the scan there.
bool watch(Scan &s) {
  if (!s.piece || s.p < s.piece->watch_from) return false;
  int64_t longest = 0;
  for (const SeedShape &shape : s.shapes) longest = std::max(longest, shape.span);
  window_diagonals(s, s.p - settings.rho - longest, s.p, s.recent);
  scan_snapshot state;
  take_snapshot(s, s.p, s.recent, &state);
  s.stopped = s.piece->point(s.f, s.p, std::move(state));
  return s.stopped;
}

// Windows of one text stretch; progress is reported as start + p of total.
// The windows from p to the queue's frontier e have their hits queued: e
// runs ahead until HIT_AHEAD hits wait behind those of window p, so that
// their probes can be fetched in time, but at most a ring of windows ahead.
template <class W, bool EXTRACT>
void scan_windows(Scan &s, int64_t start, int64_t total) {
  enum : int64_t { WINDOWS_AHEAD = 63 };
  KeyRing r;
  int64_t queued[WINDOWS_AHEAD + 1]; // hits of window q in queued[q & WINDOWS_AHEAD]
  HitQueue &queue = s.queue_store;
  queue.clear();
  s.queue = &queue;
  r.next_bad = -1;
  r.word = 0;
  r.live = 0;
  const int64_t first = s.piece ? s.piece->from : 0;
  start_diagonal_words(s, first);
  for (int64_t j = first; j + 1 < first + s.word_span; j++) r.word = (r.word << 2) | text_code_key(s, j);
  for (int64_t q = first; q < first + KEY_AHEAD && q < s.text_length; q++) compute_keys<EXTRACT>(s, r, q);
  for (int64_t q = first; q < first + KEY_AHEAD / 2 && q < s.text_length; q++)
    if (r.live >> ring_slot(q) & 1) prefetch_buckets(s, r, q);
  int64_t e = first;
  for (s.p = first; s.p < s.text_length; s.p++) {
    while (e < s.text_length &&
           (e <= s.p || (e - s.p < WINDOWS_AHEAD &&
                         queue.tail - queue.head - queued[s.p & WINDOWS_AHEAD] < HitQueue::HIT_AHEAD))) {
      if (e + KEY_AHEAD < s.text_length) compute_keys<EXTRACT>(s, r, e + KEY_AHEAD);
      // Most windows of a short query chunk have no key with a bucket.
      if (r.live >> ring_slot(e + KEY_AHEAD / 2) & 1 && e + KEY_AHEAD / 2 < s.text_length)
        prefetch_buckets(s, r, e + KEY_AHEAD / 2);
      queued[e & WINDOWS_AHEAD] = r.live >> ring_slot(e) & 1 ? queue_window<W>(s, r, e) : 0;
      e++;
    }
    if (queued[s.p & WINDOWS_AHEAD]) process_window<W>(s, queued[s.p & WINDOWS_AHEAD]);
    if (s.p % ASSEMBLY_PERIOD == 0) {
      batch(s, start + s.p, total, false);
      if (watch(s)) break;
    }
  }
  // The hits queued past a stop are left unprocessed.
  queue.clear();
  s.queue = nullptr;
  if (!s.stopped) batch(s, start + s.text_length, total, true);
}

template <bool EXTRACT>
void scan_text_keys(Scan &s, int64_t start, int64_t total) {
  switch (s.f->scan.diagonal_word_size) {
    case 2: scan_windows<uint16_t, EXTRACT>(s, start, total); break;
    case 4: scan_windows<uint32_t, EXTRACT>(s, start, total); break;
    default: scan_windows<uint64_t, EXTRACT>(s, start, total); break;
  }
}

void scan_text(Scan &s, int64_t start, int64_t total) {
  static const bool extract = extract_instruction();
  if (s.word_span && extract)
    scan_text_keys<true>(s, start, total);
  else
    scan_text_keys<false>(s, start, total);
}

void setup(Scan &s, ScanVariant variant, const uint8_t *query, int64_t query_length, int64_t offset,
           int64_t longest_text_chunk, feature *f, const scan_stages &stages) {
  s.variant = variant;
  s.stages = &stages;
  s.queue = nullptr;
  s.f = f;
  s.query = query;
  s.query_length = query_length;
  s.diag_fill = 0;
  s.word_base = 0;
  f->scan.tuple_head = f->scan.tuple_tail = CreateTupleList(f, "tl");
  f->piece.diagonal_offset = offset;
  f->clock_mark = worker_clock();
  if (f->scan.shared_keys) {
    s.keys = share_keys(f->scan.shared_keys, query, query_length, f);
  } else {
    KeyList *keys = f->scan.key_lists;
    if (!keys) {
      s.own_keys.assign(gp_motif.count, KeyList{});
      keys = s.own_keys.data();
    }
    for (int64_t i = 0; i < gp_motif.count; i++) index_keys(&keys[i], query, query_length, i, f);
    s.keys = keys;
  }
  s.word_span = 0;
  for (int64_t i = 0; i < gp_motif.count; i++) {
    s.shapes.push_back(make_seed_shape(gp_motif.entry[i]));
    if (s.shapes[i].span > s.word_span) s.word_span = s.shapes[i].span;
  }
  if (s.word_span > MAX_WORD_SPAN) s.word_span = 0;
  for (int64_t i = 0; s.word_span && i < gp_motif.count; i++) {
    s.words[i] = make_word_key(s.shapes[i], s.word_span);
    s.key_bits[i] = key_bits(s.shapes[i], s.word_span);
  }
  s.diagonal_bound = query_length + settings.rho + settings.delta + 16388;
  s.longest_text_chunk = longest_text_chunk;
  open_diagonal_tables(f, s.diagonal_bound, diagonal_word_size(longest_text_chunk, true));
  charge_clock(f, &f->work.cpu_preproc);
  if (variant == GENERAL && !f->scan.last_chunk_diag_used)
    f->scan.last_chunk_diag_used = xalloc<int64_t>(DIAG_RECORD, "last_chunk_diag_used", "\"Assemble\"");
}

// The tables are left empty for the worker's next call.
void release(Scan &s) {
  feature *f = s.f;
  charge_clock(f, &f->work.cpu_chain); // the scan since the last assembly pass
  s.stages->settle(f);
  // A piece that stopped leaves its open lists to the next piece.
  while (f->scan.tuple_head->next) DeleteTupleList(f, f->scan.tuple_head);
  reset_diagonal_tables(s, s.variant != GENERAL);
  for (KeyList &k : s.own_keys) free_key_list(&k);
  release_tuple_list(f, f->scan.tuple_head);
  f->scan.tuple_head = f->scan.tuple_tail = nullptr;
}

// ---- hits from the text index ---------------------------------------------
//
// A query chunk with few hits against the text windows takes them from the
// text index: they are gathered, put in the scan's order (text position,
// then seed, then query hit end) and processed with the assembly passes at
// the positions the scan of every window would run them. Text chunks
// without hits are skipped: their tables are empty and their passes have
// nothing to do. So a first file cut into many chunks costs about its hits,
// not one pass over the text per chunk and strand.
// Past two gathered hits per text letter a chunk is left to the scan of
// every window: below, gathering is the faster (a chunk at one hit per
// letter takes half the time of that scan), and the hits' room (8 bytes
// each and their pages' slack) stays within twice the text index of the
// default seeds.
enum : int64_t { GATHERED_PER_LETTER = 2 };

// The gathered hits are dealt by the top bits of their text start into
// blocks of about BLOCK_HITS hits, each block in pages of PAGE_HITS hits
// taken from one array as they fill. A block is sorted on the rest of its
// bits only when its turn comes, in a buffer that stays in the cache, and
// its hits are processed from there: the hits cross memory once, not once
// per digit of a sort of them all.
enum : int64_t { PAGE_HITS = 256, BLOCK_HITS = 4096, NO_PAGE = -1 };

// Stable, least significant digit first, over bits low .. high - 1 of
// hits[0 .. n - 1], digits of at most 11 bits (their counts stay in the
// first cache level), all counted in one read; a digit that every hit
// shares moves nothing and is passed over. Returns the buffer that holds
// the order, hits or spare.
uint64_t *radix_sort(uint64_t *hits, uint64_t *spare, size_t n, int64_t low, int64_t high, std::vector<size_t> &count) {
  enum : int64_t { MOST = 11 };
  if (n == 0 || high <= low) return hits;
  const int64_t passes = (high - low + MOST - 1) / MOST, digit = (high - low + passes - 1) / passes;
  const int64_t digits = int64_t(1) << digit;
  const uint64_t dmask = static_cast<uint64_t>(digits - 1);
  count.assign(static_cast<size_t>(passes * digits), 0);
  if (passes == 2) {
    // The usual case, both digits of a hit at once.
    size_t *const c0 = count.data(), *const c1 = c0 + digits;
    for (size_t j = 0; j < n; j++) {
      const uint64_t h = hits[j] >> low;
      c0[h & dmask]++;
      c1[(h >> digit) & dmask]++;
    }
  } else {
    for (size_t j = 0; j < n; j++)
      for (int64_t d = 0; d < passes; d++) count[d * digits + ((hits[j] >> (low + d * digit)) & dmask)]++;
  }
  for (int64_t d = 0; d < passes; d++) {
    size_t *c = &count[d * digits];
    const int64_t shift = low + d * digit;
    if (c[(hits[0] >> shift) & dmask] == n) continue;
    size_t at = 0;
    for (int64_t k = 0; k < digits; k++) {
      const size_t m = c[k];
      c[k] = at;
      at += m;
    }
    for (size_t j = 0; j < n; j++) spare[c[(hits[j] >> shift) & dmask]++] = hits[j];
    std::swap(hits, spare);
  }
  return hits;
}

// Calls visit(seed, key, bucket) for every present key of the query index.
template <class Visit>
void for_each_query_key(const Scan &s, Visit visit) {
  for (int64_t i = 0; i < gp_motif.count; i++)
    for_each_present_key(s.keys[i], [&](uint64_t k, uint64_t b) { visit(i, k, b); });
}

// Where the blocks of the gathered hits lie in GatheredHits::hits.
struct HitBlocks {
  int64_t shift;  // a hit's block is its text start >> shift
  int64_t blocks;
  int64_t largest; // hits of the fullest block
};

// Gathers the hits when they are few against the text windows; false leaves
// the chunk to the scan of every window. The query is shorter than 2^27, so
// its index holds the hit ends in 32 bits and a hit fits 64 bits. The hits
// are dealt seed by seed; those of one text start and seed share a key and
// come by increasing query hit end, so that a stable sort of a block on the
// text start alone puts them in the scan's order.
bool gather_hits(Scan &s, const TextIndex &index, int64_t text_size, HitBlocks *out) {
  if (s.query_length >= (int64_t(1) << 27)) return false;
  int64_t count = 0;
  for_each_query_key(s, [&](int64_t i, uint64_t k, uint64_t b) {
    uint32_t t;
    if (!text_bucket(index, i, k, &t)) return;
    const int64_t text_windows = index.start[i][t + 1] - index.start[i][t];
    count += (bucket_start(s.keys[i], b + 1) - bucket_start(s.keys[i], b)) * text_windows;
  });
  if (count > text_size * GATHERED_PER_LETTER) return false;
  s.fields = HitFields{bits_for(s.query_length + 1), bits_for(gp_motif.count)};
  GatheredHits &room = s.f->scan.gathered ? *s.f->scan.gathered : s.own_hits;
  s.room = &room;
  const int64_t text_bits = bits_for(text_size);
  const int64_t block_bits = std::min(text_bits, bits_for(count / BLOCK_HITS + 1));
  HitBlocks &B = *out;
  B.shift = text_bits - block_bits;
  B.blocks = int64_t(1) << block_bits;
  // Every page full but the last of each block.
  const int64_t pages = count / PAGE_HITS + B.blocks;
  if (room.hits.size() < static_cast<size_t>(pages * PAGE_HITS)) room.hits.resize(static_cast<size_t>(pages * PAGE_HITS));
  room.next_page.resize(static_cast<size_t>(pages));
  room.block_first.assign(static_cast<size_t>(B.blocks), NO_PAGE);
  room.block_last.assign(static_cast<size_t>(B.blocks), NO_PAGE);
  // Write position and page end of each block: the first push opens a page.
  room.block_fill.assign(static_cast<size_t>(2 * B.blocks), 0);
  int64_t free_page = 0;
  uint64_t *const hits = room.hits.data();
  int64_t *const fill = room.block_fill.data(), *const last = room.block_last.data();
  int64_t *const first_page = room.block_first.data(), *const next_page = room.next_page.data();
  // Key by key: both indexes are read forward, in key order.
  for (int64_t i = 0; i < gp_motif.count; i++) {
    const KeyList &kl = s.keys[i];
    room.pairs.clear();
    for_each_present_key(kl, [&](uint64_t k, uint64_t b) {
      uint32_t t;
      if (text_bucket(index, i, k, &t)) room.pairs.push_back(BucketPair{t, static_cast<uint32_t>(b)});
    });
    // The text buckets lie far apart: a key's bounds are fetched two steps
    // ahead of its positions, those (every line) one step ahead of their turn.
    enum : size_t { AHEAD = 8 };
    const uint32_t *start = index.start[i], *pos = index.pos[i];
    const BucketPair *pair = room.pairs.data();
    const size_t pairs = room.pairs.size();
    const int64_t shift = B.shift;
    for (size_t m = 0; m < pairs; m++) {
      if (m + 2 * AHEAD < pairs) __builtin_prefetch(&start[pair[m + 2 * AHEAD].text]);
      if (m + AHEAD < pairs) {
        const uint32_t k = pair[m + AHEAD].text;
        const uintptr_t last = reinterpret_cast<uintptr_t>(pos + start[k + 1]);
        for (uintptr_t at = reinterpret_cast<uintptr_t>(pos + start[k]) & ~uintptr_t(63); at < last; at += 64) fetch_line(at);
      }
      const uint32_t t0 = start[pair[m].text], t1 = start[pair[m].text + 1];
      for (int64_t j = kl.first[pair[m].query]; j < kl.first[pair[m].query + 1]; j++) {
        const int64_t h = kl.listcompress[j];
        for (uint32_t t = t0; t < t1; t++) {
          const int64_t b = pos[t] >> shift;
          int64_t *at = &fill[2 * b];
          if (at[0] == at[1]) {
            const int64_t page = free_page++;
            next_page[page] = NO_PAGE;
            if (last[b] == NO_PAGE)
              first_page[b] = page;
            else
              next_page[last[b]] = page;
            last[b] = page;
            at[0] = page * PAGE_HITS;
            at[1] = at[0] + PAGE_HITS;
          }
          hits[at[0]++] = s.fields.order(pos[t], i, h);
        }
      }
    }
  }
  B.largest = 0;
  for (int64_t b = 0; b < B.blocks; b++) {
    int64_t n = 0;
    for (int64_t page = first_page[b]; page != NO_PAGE; page = next_page[page])
      n += next_page[page] == NO_PAGE ? fill[2 * b] - page * PAGE_HITS : int64_t(PAGE_HITS);
    room.block_fill[2 * b + 1] = n; // from here on: the block's hits
    B.largest = std::max(B.largest, n);
  }
  return true;
}

// Non-final passes of the window starts from *next up to `until` (excluded).
void passes_before(Scan &s, int64_t start, int64_t total, int64_t *next, int64_t until) {
  for (; *next < until; *next += ASSEMBLY_PERIOD) {
    s.p = *next;
    batch(s, start + s.p, total, false);
  }
}

// The text chunk the gathered scan is in, from its first hit to its final pass.
struct GatheredChunk {
  int64_t index = -1; // none yet
  int64_t start = 0, length = 0, next_pass = 0;
};

void end_chunk(Scan &s, const SequenceData &text, GatheredChunk &c) {
  passes_before(s, c.start, text.size, &c.next_pass, c.length);
  s.p = c.length;
  batch(s, c.start + c.length, text.size, true);
}

// The hits of one sorted block, those of each stretch between two pass
// points in one call.
template <class W>
void scan_block(Scan &s, const SequenceData &text, const uint64_t *hits, size_t n, GatheredChunk &c) {
  feature *f = s.f;
  const HitFields &F = s.fields;
  WindowHit *const run = s.room->window_hits.data();
  size_t j = 0;
  while (j < n) {
    const int64_t x = F.text_start(hits[j]);
    if (c.index < 0 || x >= c.start + c.length) {
      if (c.index >= 0) end_chunk(s, text, c);
      int64_t chunk = c.index < 0 ? 0 : c.index + 1;
      while (chunk + 1 < text.nbchunks && text.chunkstart[chunk + 1] <= x) chunk++;
      c.index = chunk;
      f->piece.text_chunk = chunk;
      reset_diagonal_tables(s, false);
      c.start = text.chunkstart[chunk];
      c.length = text.chunksize[chunk];
      c.next_pass = 0;
      s.text = text.data + c.start;
      s.text_length = c.length;
    }
    // The block's hits in this chunk.
    size_t k = j;
    const int64_t offset = f->piece.diagonal_offset, chunk_end = c.start + c.length;
    for (; k < n && F.text_start(hits[k]) < chunk_end; k++) {
      const int64_t h = F.query_end(hits[k]), p = F.text_start(hits[k]) - c.start;
      run[k - j] = WindowHit{p + s.shapes[F.seed(hits[k])].span + offset - h, static_cast<uint32_t>(h),
                             static_cast<uint32_t>(p)};
    }
    // The pass at a pass point comes after the hits of its window.
    for (size_t a = 0, b; a < k - j; a = b) {
      passes_before(s, c.start, text.size, &c.next_pass, run[a].window);
      for (b = a + 1; b < k - j && run[b].window <= c.next_pass;) b++;
      process_hits<W>(s, run + a, static_cast<int64_t>(b - a));
    }
    j = k;
  }
}

template <class W>
void scan_gathered(Scan &s, const SequenceData &text, const HitBlocks &B) {
  feature *f = s.f;
  GatheredHits &room = *s.room;
  const int64_t largest = B.largest;
  if (room.block.size() < static_cast<size_t>(2 * largest)) room.block.resize(static_cast<size_t>(2 * largest));
  if (room.window_hits.size() < static_cast<size_t>(largest)) room.window_hits.resize(static_cast<size_t>(largest));
  const int64_t low = s.fields.seed_bits + s.fields.end_bits;
  GatheredChunk c;
  for (int64_t b = 0; b < B.blocks; b++) {
    const size_t n = static_cast<size_t>(room.block_fill[2 * b + 1]);
    if (!n) continue;
    uint64_t *const buffer = room.block.data();
    size_t at = 0;
    for (int64_t page = room.block_first[b]; page != NO_PAGE; page = room.next_page[page]) {
      const size_t m = std::min<size_t>(PAGE_HITS, n - at);
      std::copy_n(room.hits.data() + page * PAGE_HITS, m, buffer + at);
      at += m;
    }
    const uint64_t *sorted = radix_sort(buffer, buffer + largest, n, low, low + B.shift, room.count);
    scan_block<W>(s, text, sorted, n, c);
  }
  if (c.index >= 0) end_chunk(s, text, c);
  // The chunks after the last hit: their resets, their progress.
  if (c.index + 1 < text.nbchunks) reset_diagonal_tables(s, false);
  s.stages->settle(f);
  s.stages->progress(f, text.size, text.size);
  f->piece.text_chunk = text.nbchunks;
}

}  // namespace

void scan_general(const uint8_t *query, int64_t query_length, const SequenceData &text, feature *f,
                  const scan_stages &stages, int64_t first_chunk, int64_t end_chunk, const scan_piece *piece) {
  if (end_chunk < 0) end_chunk = text.nbchunks;
  Scan s;
  s.piece = piece;
  int64_t longest = 0;
  for (int64_t c = 0; c < text.nbchunks; c++) longest = std::max(longest, text.chunksize[c]);
  setup(s, GENERAL, query, query_length, query_length, longest, f, stages);
  s.n = 0;
  // The gathered hits cover the whole text: a range scans its windows.
  HitBlocks blocks;
  if (!piece && first_chunk == 0 && end_chunk == text.nbchunks && f->scan.text_index &&
      gather_hits(s, *f->scan.text_index, text.size, &blocks)) {
    // Few hits: 16-bit words would cost a sweep of the table per pass point.
    open_diagonal_tables(f, s.diagonal_bound, diagonal_word_size(s.longest_text_chunk, false));
    switch (f->scan.diagonal_word_size) {
      case 4: scan_gathered<uint32_t>(s, text, blocks); break;
      default: scan_gathered<uint64_t>(s, text, blocks); break;
    }
    release(s);
    return;
  }
  for (f->piece.text_chunk = first_chunk; f->piece.text_chunk < end_chunk; f->piece.text_chunk++) {
    // Hits never chain across text chunks: forget the diagonals of the last one.
    reset_diagonal_tables(s, false);
    s.text = text.data + text.chunkstart[f->piece.text_chunk];
    s.text_length = text.chunksize[f->piece.text_chunk];
    scan_text(s, text.chunkstart[f->piece.text_chunk], text.size);
  }
  release(s);
}

// The single-sequence variants scan their one text once.
static void scan_single(ScanVariant variant, const uint8_t *query, const uint8_t *text, int64_t n, int64_t offset,
                        feature *f, const scan_stages &stages, const scan_piece *piece) {
  Scan s;
  s.piece = piece;
  setup(s, variant, query, n, offset, n, f, stages);
  s.n = n;
  s.text = text;
  s.text_length = n;
  f->piece.text_chunk = 0;
  scan_text(s, 0, n);
  release(s);
}

void scan_reverse_single(const uint8_t *query, const uint8_t *forward, int64_t n, feature *f,
                         const scan_stages &stages, const scan_piece *piece) {
  scan_single(REVERSE_SINGLE, query, forward, n, n, f, stages, piece);
}

void scan_forward_single(const uint8_t *query, int64_t n, feature *f, const scan_stages &stages,
                         const scan_piece *piece) {
  scan_single(FORWARD_SINGLE, query, query, n, 0, f, stages, piece);
}
