// chain.cpp -- the per-diagonal tables, partner search, tuple chaining and the single-hit test.
#include "seed/chain.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <utility>

#include <emmintrin.h>

#include "base/fail.h"
#include "base/feature.h"
#include "base/scoring.h"
#include "base/settings.h"
#include "seed/scan.h"
#include "seed/seed.h"

namespace {

// The most words the vector test of a run of probes reads.
enum : int64_t { PROBE_LANES = 16 };

template <class W>
inline W *words(const feature *f) {
  return static_cast<W *>(f->scan.last_tuple_pos_with_diag);
}

// Calls fn with a value of the word type of f's tables.
template <class Fn>
inline void with_words(const feature *f, Fn fn) {
  switch (f->scan.diagonal_word_size) {
    case 2: fn(uint16_t{}); break;
    case 4: fn(uint32_t{}); break;
    default: fn(uint64_t{}); break;
  }
}

// The hashed links: open addressing with linear probing, at most half
// full. Only the slots of open tuples are linked, a few in a hundred, so
// the table is small. A hit, its partner and the other tuples of a list
// lie on neighbouring diagonals: eight neighbouring slots have their homes
// side by side in one line, as an index per slot would.
enum : int64_t { LINKS_INITIAL = 1024, LINK_GROUP = 8 };

inline int64_t link_home(const diagonal_links &L, int64_t k) {
  const uint64_t h = static_cast<uint64_t>(k / LINK_GROUP) * UINT64_C(0x9E3779B97F4A7C15);
  return static_cast<int64_t>(((h ^ (h >> 32)) * LINK_GROUP) | (k % LINK_GROUP)) & L.mask;
}

// The entry of slot k, or the free entry where it would go.
inline diagonal_links::entry *link_entry(const diagonal_links &L, int64_t k) {
  for (int64_t i = link_home(L, k);; i = (i + 1) & L.mask) {
    diagonal_links::entry *e = &L.entries[i];
    if (e->slot_1 == static_cast<uint32_t>(k + 1) || e->slot_1 == 0) return e;
  }
}

void grow_links(diagonal_links &L) {
  const diagonal_links old = L;
  const int64_t size = old.mask ? 2 * (old.mask + 1) : int64_t(LINKS_INITIAL);
  L.entries = static_cast<diagonal_links::entry *>(calloc(size, sizeof(diagonal_links::entry)));
  if (!L.entries) allocation_error("last_tuple_ptr_with_diag", "errmessage");
  L.mask = size - 1;
  for (int64_t i = 0; i < (old.mask ? old.mask + 1 : 0); i++)
    if (old.entries[i].slot_1) *link_entry(L, static_cast<int64_t>(old.entries[i].slot_1 - 1)) = old.entries[i];
  free(old.entries);
}

inline uint32_t linked_index(const feature *f, int64_t k) {
  const uint32_t *per_slot = f->scan.last_tuple_ptr_with_diag;
  return per_slot ? per_slot[k] : link_entry(f->scan.slot_links, k)->index;
}

// Removes the entry of slot k when it names `index`; the entries after it
// in its run move back, so that no search stops short at a hole.
void unlink_slot(diagonal_links &L, int64_t k, uint32_t index) {
  if (!L.count) return;
  diagonal_links::entry *e = link_entry(L, k);
  if (e->slot_1 == 0 || e->index != index) return;
  int64_t hole = e - L.entries;
  for (int64_t i = (hole + 1) & L.mask; L.entries[i].slot_1; i = (i + 1) & L.mask) {
    const int64_t home = link_home(L, static_cast<int64_t>(L.entries[i].slot_1 - 1));
    // The entry may fill the hole unless its home lies after the hole, up to it (cyclically).
    if (((i - home) & L.mask) >= ((i - hole) & L.mask)) {
      L.entries[hole] = L.entries[i];
      hole = i;
    }
  }
  L.entries[hole].slot_1 = 0;
  L.count -= 1;
}

// Links slot k to tuple t and stores the hit end `end` there.
template <class W>
inline void link_slot(const ScanState &s, int64_t k, const tuple *t, int64_t end) {
  feature *f = s.f;
  words<W>(f)[k] = DiagonalWord<W>::LINKED | DiagonalWord<W>::of(end, s.word_base);
  if (f->scan.last_tuple_ptr_with_diag) {
    f->scan.last_tuple_ptr_with_diag[k] = t->index;
    return;
  }
  diagonal_links &L = f->scan.slot_links;
  if (2 * (L.count + 1) > L.mask + 1) grow_links(L);
  diagonal_links::entry *e = link_entry(L, k);
  if (e->slot_1 == 0) {
    e->slot_1 = static_cast<uint32_t>(k + 1);
    L.count += 1;
  }
  e->index = t->index;
}

// A new list of one tuple at the tail of f's chain; returns its tuple.
tuple *append_new_list(feature *f, int64_t pos, int64_t diag, int64_t size) {
  tuple_list *l = CreateListWithTuple(f, pos, diag, size);
  f->scan.tuple_tail->next = l;
  f->scan.tuple_tail = l;
  return l->tuples;
}

// Probes after the first are clamped into the diagonals a hit can have here.
inline void probe_bounds(const ScanState &s, int64_t Z, int64_t *lo, int64_t *hi) {
  switch (s.variant) {
    case GENERAL: *lo = Z, *hi = s.f->piece.diagonal_offset + s.p; break;
    case REVERSE_SINGLE: *lo = Z, *hi = s.n + s.p; break;
    default: *lo = 0, *hi = s.p; break;
  }
}

// Whether a word of run[0 .. n) holds a hit end of at least `floor` (coded,
// at least 1). Below the link bit, x >= floor exactly when floor - 1 - x is
// negative: the sign bits of the differences are or-ed, which vectorises
// without unsigned comparisons.
template <class W>
inline bool any_recent(const W *run, int64_t n, W floor) {
  W recent = 0;
  for (int64_t k = 0; k < n; k++) recent |= (floor - 1) - (run[k] & ~DiagonalWord<W>::LINKED);
  return (recent & DiagonalWord<W>::LINKED) != 0;
}

// Narrow words, delta 2 to 7: four loads of four words (the compiler
// leaves the scalar loop unvectorised), the later ones moved back to end at
// the run's last word where it is shorter than 16. So the test reads only
// the lines of the run's first and last words, which are those fetched
// ahead: a word past the run would lie in an unfetched line once in 16 hits.
inline bool any_recent(const uint32_t *run, int64_t n, uint32_t floor) {
  if (n > PROBE_LANES || n < 4) return any_recent<uint32_t>(run, n, floor);
  typedef uint32_t Lanes __attribute__((vector_size(16)));
  const Lanes below = Lanes{} + (floor - 1), value = Lanes{} + ~DiagonalWord<uint32_t>::LINKED;
  Lanes recent = {};
  for (int64_t k = 0; k < PROBE_LANES; k += 4) {
    Lanes x;
    memcpy(&x, run + (k < n - 4 ? k : n - 4), sizeof x);
    recent |= below - (x & value);
  }
  return ((recent[0] | recent[1] | recent[2] | recent[3]) & DiagonalWord<uint32_t>::LINKED) != 0;
}

// 16-bit words, delta 4 to 7: two loads of eight words, the second moved
// back to end at the run's last word, for the same reason. Codes are below
// 2^15, so a signed compare serves.
inline bool any_recent(const uint16_t *run, int64_t n, uint16_t floor) {
  if (n > PROBE_LANES || n < 8) return any_recent<uint16_t>(run, n, floor);
  // Broadcast from a 32-bit pair: a 16-bit value kept on the stack would
  // be stored in 16 bits and loaded in 32, which stalls the load.
  const uint32_t pair = (static_cast<uint32_t>(floor) - 1) * 0x10001u;
  const __m128i below = _mm_shuffle_epi32(_mm_cvtsi32_si128(static_cast<int>(pair)), 0);
  const __m128i value = _mm_set1_epi16(0x7fff);
  const __m128i x = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i *>(run)), value);
  const __m128i y = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i *>(run + n - 8)), value);
  return _mm_movemask_epi8(_mm_or_si128(_mm_cmpgt_epi16(x, below), _mm_cmpgt_epi16(y, below))) != 0;
}

// Earlier hit ending no more than rho before this one on both sequences, on
// a diagonal within delta, probed in gv_delta_shift order. `tested`: the
// run of words is known to hold a recent one.
template <class W>
bool find_partner(const ScanState &s, int64_t Z, int64_t d, int64_t *partner_diag, int64_t *partner_end,
                  bool tested) {
  const W *w = words<W>(s.f);
  const int64_t mask = s.f->scan.diagonal_mask, delta = settings.delta;
  const int64_t rho = settings.rho, query_end = Z - d;
  int64_t lo, hi;
  probe_bounds(s, Z, &lo, &hi);
  // Most hits have no partner. With d inside the bounds every probe lies in
  // d - delta .. d + delta; unless that run of words wraps around the table,
  // one pass over it without branches tells whether any of them is recent.
  const int64_t first = (d - delta) & mask;
  const int64_t base = s.word_base;
  if (!tested && d >= lo && d <= hi && first + 2 * delta <= mask &&
      !any_recent(w + first, 2 * delta + 1, DiagonalWord<W>::of(Z - rho > base ? Z - rho : base, base)))
    return false;
  const int64_t *shift = s.f->scoring->gv_delta_shift;
  for (int64_t i = 0; i <= 2 * delta; i++) {
    int64_t v = d + shift[i];
    if (i >= 1) v = v > hi ? hi : v <= lo ? lo : v;
    const int64_t e = DiagonalWord<W>::end(w[v & mask], base);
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
template <class W>
bool chain_hit(ScanState &s, int64_t Z, int64_t d, int64_t span, int64_t v, int64_t e) {
  feature *f = s.f;
  W *w = words<W>(f);
  const int64_t kv = diag_slot(f, v), kd = diag_slot(f, d);
  // The hit's own link is stored after the walk along the partner's chain:
  // its hashed entry is fetched meanwhile.
  const diagonal_links &L = f->scan.slot_links;
  if (!f->scan.last_tuple_ptr_with_diag) __builtin_prefetch(&L.entries[link_home(L, kd)], 1);
  tuple *partner;
  if (w[kv] & DiagonalWord<W>::LINKED) {
    partner = pool_tuple(*f->scan.pool, linked_index(f, kv));
  } else {
    f->work.nb_chains_built += 1;
    partner = append_new_list(f, e, v, gp_motif.min_span);
    link_slot<W>(s, kv, partner, e);
  }
  for (tuple *t = partner;; t = t->next) {
    if (t->diag == d) {
      int64_t g = Z - t->pos;
      if (g < 0) return false;
      if (g <= span + 1) {
        t->size += g;
        t->pos = Z;
        w[kd] = (w[kd] & DiagonalWord<W>::LINKED) | DiagonalWord<W>::of(Z, s.word_base);
        return true;
      }
    }
    if (!t->next) {
      t->next = CreateTuple(f, Z, d, span);
      link_slot<W>(s, kd, t->next, Z);
      return true;
    }
  }
}

// Ungapped X-drop walks both ways from the hit end; a lone hit scoring above
// the threshold becomes a one-tuple list at once (-c 1).
template <class W>
bool single_hit(ScanState &s, int64_t Z, int64_t h, int64_t d) {
  feature *f = s.f;
  const int64_t *M = f->scoring->substitution_matrix;
  const int64_t X = settings.xdrop;
  int64_t sum = 0, R = 0, r = Z;
  if (Z < s.text_length && h < s.query_length)
    for (int64_t k = 0; h + k < s.query_length && Z + k < s.text_length; k++) {
      sum += M[(static_cast<int64_t>(s.query[h + k]) << SCORE_SHIFT) | s.text[Z + k]];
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
      sum += M[(static_cast<int64_t>(s.query[h - k]) << SCORE_SHIFT) | s.text[Z - k]];
      if (sum > L) {
        L = sum;
        b = Z - k;
      } else if (sum < -X - L) {
        break;
      }
    }
  f->work.nb_single_hit_tests += 1;
  if (L + R <= f->piece.min_score) return false;
  f->work.nb_single_hit_exts += 1;
  f->work.nb_chains_built += 1;
  tuple *t = append_new_list(f, r, d, r - b);
  link_slot<W>(s, diag_slot(f, d), t, r);
  return true;
}

template <class W>
void clear_slots(ScanState &s, bool all) {
  feature *f = s.f;
  W *w = words<W>(f);
  if (all || s.diag_fill > DIAG_RECORD_LIMIT)
    memset(w, 0, (f->scan.diagonal_mask + 1) * sizeof(W));
  else
    for (int64_t k = 0; k < s.diag_fill; k++) w[diag_slot(f, f->scan.last_chunk_diag_used[k])] = 0;
  // Links are left only by a piece that stopped with open lists.
  diagonal_links &L = f->scan.slot_links;
  if (L.count) {
    memset(L.entries, 0, (L.mask + 1) * sizeof(diagonal_links::entry));
    L.count = 0;
  }
}

// A hashed entry names an open tuple: it is removed with its tuple,
// whether or not a later lone hit has cleared the link bit since.
template <class W>
void forget_in(feature *f, int64_t diag, uint32_t index) {
  const int64_t k = diag_slot(f, diag);
  W &w = words<W>(f)[k];
  if (f->scan.last_tuple_ptr_with_diag) {
    if ((w & DiagonalWord<W>::LINKED) && f->scan.last_tuple_ptr_with_diag[k] == index) w &= ~DiagonalWord<W>::LINKED;
    return;
  }
  diagonal_links &L = f->scan.slot_links;
  const int64_t before = L.count;
  unlink_slot(L, k, index);
  if (L.count != before) w &= ~DiagonalWord<W>::LINKED;
}

// Starts fetching the word and the link of diag's slot. Forced inline: as
// a call, the compiler took it for free of effects and dropped it, and the
// walk that fed it with it.
inline __attribute__((always_inline)) void fetch_diagonal(const feature *f, int64_t diag) {
  const int64_t k = diag_slot(f, diag);
  __builtin_prefetch(static_cast<const char *>(f->scan.last_tuple_pos_with_diag) + k * f->scan.diagonal_word_size, 1);
  const diagonal_links &L = f->scan.slot_links;
  if (f->scan.last_tuple_ptr_with_diag)
    __builtin_prefetch(f->scan.last_tuple_ptr_with_diag + k);
  else if (L.mask)
    __builtin_prefetch(&L.entries[link_home(L, k)], 1);
}

// The tuples of a chain of lists, one after the other.
struct tuple_cursor {
  const tuple_list *list;
  const tuple *t;
  explicit tuple_cursor(const tuple_list *l) : list(l), t(l ? l->tuples : nullptr) { skip_empty(); }
  void skip_empty() {
    while (!t && list && (list = list->next)) t = list->tuples;
  }
  void step() {
    t = t->next;
    skip_empty();
  }
};

// The slots are read at random over megabytes: each is fetched a few
// tuples ahead of its turn.
template <class W>
void forget_all(feature *f, const tuple_list *lists, int64_t *tuples) {
  enum { AHEAD = 16 };
  tuple_cursor at(lists), ahead(lists);
  for (int k = 0; k < AHEAD && ahead.t; k++, ahead.step()) fetch_diagonal(f, ahead.t->diag);
  for (; at.t; at.step()) {
    if (ahead.t) {
      fetch_diagonal(f, ahead.t->diag);
      ahead.step();
    }
    forget_in<W>(f, at.t->diag, at.t->index);
    *tuples += 1;
  }
}

// The tables are read at random over megabytes.
void *table_alloc(int64_t bytes, const char *array) {
  return xmalloc_scattered(static_cast<size_t>(bytes), array, "errmessage");
}

int64_t longest_seed_span() {
  int64_t longest = 0;
  for (int64_t i = 0; i < gp_motif.count; i++) longest = std::max(longest, gp_motif.entry[i].span);
  return longest;
}

// One hit: partner search, then chaining, or the single-hit test, or a new
// last hit of its diagonal; then the record of the diagonal.
template <class W>
inline void hit(ScanState &s, int64_t Z, int64_t h, int64_t span, bool tested = false) {
  feature *f = s.f;
  const int64_t d = Z + f->piece.diagonal_offset - h;
  int64_t v, e;
  bool record = true;
  if (find_partner<W>(s, Z, d, &v, &e, tested)) {
    record = chain_hit<W>(s, Z, d, span, v, e);
  } else {
    W &w = words<W>(f)[diag_slot(f, d)];
    const int64_t last = DiagonalWord<W>::end(w, s.word_base);
    const int64_t recent = s.variant == GENERAL ? Z - settings.rho : s.p - settings.rho;
    if (!(settings.hit_criterion == 1 && (last < 0 || last < recent) && single_hit<W>(s, Z, h, d)))
      w = DiagonalWord<W>::of(Z, s.word_base);
  }
  if (record && s.variant == GENERAL && s.diag_fill <= DIAG_RECORD_LIMIT)
    f->scan.last_chunk_diag_used[s.diag_fill++] = d;
}

}  // namespace

int64_t diagonal_word_size(int64_t longest_text_chunk, bool moving) {
  // The single-hit test stores the end of its extension, which may lie
  // anywhere past the window.
  const int64_t longest = longest_seed_span();
  if (moving && settings.hit_criterion != 1 && settings.rho >= 0 && settings.rho + longest <= SHORT_WORD_REACH)
    return 2;
  return longest_text_chunk > NARROW_TEXT_LIMIT ? 8 : 4;
}

void open_diagonal_tables(feature *f, int64_t bound, int64_t word_size, int64_t hashed_links_from) {
  f->scan.diagonal_mask = 0;
  while (f->scan.diagonal_mask <= bound) f->scan.diagonal_mask = (f->scan.diagonal_mask << 1) | 1;
  f->scan.diagonal_word_size = word_size;
  const int64_t slots = f->scan.diagonal_mask + 1;
  const int64_t bytes = slots * word_size;
  // Released tables are all zero; a grown one is cleared once.
  if (bytes > f->scan.diagonal_word_bytes) {
    free(f->scan.last_tuple_pos_with_diag);
    f->scan.last_tuple_pos_with_diag = table_alloc(bytes, "last_tuple_pos_with_diag");
    memset(f->scan.last_tuple_pos_with_diag, 0, bytes);
    f->scan.diagonal_word_bytes = bytes;
  }
  // Hashed slot numbers are 32-bit: a query chunk of up to 2 Gbp.
  if (slots >= hashed_links_from && slots <= HASHED_LINK_SLOTS_MAX) {
    free(f->scan.last_tuple_ptr_with_diag);
    f->scan.last_tuple_ptr_with_diag = nullptr;
    f->scan.diagonal_index_slots = 0;
  } else if (slots > f->scan.diagonal_index_slots) {
    free(f->scan.last_tuple_ptr_with_diag);
    f->scan.last_tuple_ptr_with_diag = static_cast<uint32_t *>(table_alloc(slots * 4, "last_tuple_ptr_with_diag"));
    f->scan.diagonal_index_slots = slots;
  }
}

void reset_diagonal_tables(ScanState &s, bool all) {
  with_words(s.f, [&](auto w) { clear_slots<decltype(w)>(s, all); });
  s.diag_fill = 0;
}

void start_diagonal_words(ScanState &s, int64_t from) {
  s.word_base = s.f->scan.diagonal_word_size == 2 ? from : 0;
}

namespace {

// Slots a .. a + count - 1 (cyclically) of the table, in up to two runs.
template <class Op>
void for_slots(uint16_t *w, int64_t mask, int64_t a, int64_t count, Op op) {
  a &= mask;
  const int64_t first = std::min(count, mask + 1 - a);
  op(w + a, first);
  if (count > first) op(w, count - first);
}

}  // namespace

// Between two pass points the hits of the general and reverse variants
// read and write only the diagonals from t - max(rho, delta) - 1 up: a
// diagonal holds hit ends no larger than itself, and every later hit's
// probes lie above it. When the table holds those of two periods, only they
// are aged, and the diagonals that fell below in the last period are
// emptied (the link bits stay): every other slot is then empty, a diagonal
// entering the range finds its slot so, and a snapshot reads what it would
// read from every slot aged. Otherwise, and in the forward variant (its
// diagonals start at 0), the whole table is aged.
void age_diagonal_words(ScanState &s, int64_t t) {
  const feature *f = s.f;
  if (f->scan.diagonal_word_size != 2) return;
  uint16_t *w = words<uint16_t>(f);
  const int64_t mask = f->scan.diagonal_mask, rho = settings.rho, delta = settings.delta;
  const int64_t P = SCAN_ASSEMBLY_PERIOD, below = std::max(rho, delta) + 1;
  const int64_t longest = longest_seed_span();
  const int64_t live = below + P + longest + f->piece.diagonal_offset + delta + 1;
  const bool ranged = s.variant != FORWARD_SINGLE && live + P <= mask + 1;
  if (ranged)
    for_slots(w, mask, t - below - P, P, [](uint16_t *run, int64_t n) {
      for (int64_t k = 0; k < n; k++) run[k] &= 0x8000;
    });
  if (t + 1 - rho <= s.word_base) return;
  // Codes are below 2^15: a shift as large empties every word.
  const int64_t by = t + 1 - rho - s.word_base;
  const uint16_t shift = static_cast<uint16_t>(by < 0x7fff ? by : 0x7fff);
  auto age = [shift](uint16_t *run, int64_t n) { age_words(run, n, shift); };
  if (ranged)
    for_slots(w, mask, t - below, live, age);
  else
    age(w, mask + 1);
  s.word_base = t + 1 - rho;
}

namespace {

// The body of the aging loops, vectorised for each processor it is compiled for.
__attribute__((always_inline)) inline void age_run(uint16_t *run, int64_t n, uint16_t shift) {
  for (int64_t k = 0; k < n; k++) {
    const uint16_t code = run[k] & 0x7fff;
    run[k] = static_cast<uint16_t>((run[k] & 0x8000) | (code > shift ? code - shift : 0));
  }
}

}  // namespace

void age_words_sse2(uint16_t *run, int64_t n, uint16_t shift) { age_run(run, n, shift); }

// Twice the words an instruction: a sweep of megabytes at every pass point
// takes about half the time.
__attribute__((target("avx2"))) void age_words_avx2(uint16_t *run, int64_t n, uint16_t shift) {
  age_run(run, n, shift);
}

bool age_words_avx2_available() { return __builtin_cpu_supports("avx2") != 0; }

void age_words(uint16_t *run, int64_t n, uint16_t shift) {
  static const bool has_avx2 = age_words_avx2_available();
  if (has_avx2)
    age_words_avx2(run, n, shift);
  else
    age_words_sse2(run, n, shift);
}

void release_diagonal_tables(feature *f) {
  free(f->scan.last_tuple_pos_with_diag);
  free(f->scan.last_tuple_ptr_with_diag);
  free(f->scan.slot_links.entries);
  free(f->scan.last_chunk_diag_used);
  f->scan.last_tuple_pos_with_diag = nullptr;
  f->scan.last_tuple_ptr_with_diag = nullptr;
  f->scan.slot_links = diagonal_links{};
  f->scan.last_chunk_diag_used = nullptr;
  f->scan.diagonal_word_bytes = f->scan.diagonal_index_slots = 0;
}

void prefetch_diagonal(const feature *f, int64_t diag) { fetch_diagonal(f, diag); }

tuple_list *detach_list(ScanState &s, tuple_list *previous) {
  feature *f = s.f;
  tuple_list *l = previous->next;
  previous->next = l->next;
  if (f->scan.tuple_tail == l) f->scan.tuple_tail = previous;
  l->next = nullptr;
  f->work.nb_align_tested += 1;
  return l;
}

void forget_lists(ScanState &s, const tuple_list *lists, int64_t *tuples) {
  with_words(s.f, [&](auto w) { forget_all<decltype(w)>(s.f, lists, tuples); });
}

namespace {

template <class W>
inline void prefetch_probes(const feature *f, int64_t diag) {
  const W *w = words<W>(f);
  __builtin_prefetch(&w[(diag - settings.delta) & f->scan.diagonal_mask], 1);
  __builtin_prefetch(&w[(diag + settings.delta) & f->scan.diagonal_mask], 1);
}

// A ring moved into `size` entries (a power of two), its queued entries
// first, in order.
template <class T>
void resize_ring(std::vector<T> &ring, uint64_t &head, uint64_t &tail, uint64_t &mask, uint64_t size) {
  const uint64_t queued = tail - head;
  std::vector<T> moved(size);
  for (uint64_t k = 0; k < queued; k++) moved[k] = ring[(head + k) & mask];
  ring.swap(moved);
  mask = size - 1;
  head = 0;
  tail = queued;
}

// Room for `more` hits besides those queued, their order kept (the ring's
// growth out of line: queue_bucket checks the room inline for every bucket).
__attribute__((noinline)) void grow_ring(HitQueue &q, uint64_t more) {
  const uint64_t queued = q.tail - q.head;
  uint64_t size = q.ring.empty() ? uint64_t(HitQueue::INITIAL_SIZE) : q.ring.size();
  while (size < queued + more) size *= 2;
  resize_ring(q.ring, q.head, q.tail, q.mask, size);
}

// Room for one more bucket, likewise.
__attribute__((noinline)) void grow_buckets(HitQueue &q) {
  const uint64_t size = q.buckets.empty() ? uint64_t(HitQueue::INITIAL_BUCKETS) : 2 * q.buckets.size();
  resize_ring(q.buckets, q.bucket_head, q.bucket_tail, q.bucket_mask, size);
}

}  // namespace

namespace {

// The hits of one bucket while their query hit ends are below `limit`
// (LIMITED; the general variant takes them all). The settings and tables
// are held in locals: the ring's stores could otherwise alias them.
template <class W, bool LIMITED, class E>
inline int64_t queue_hits(ScanState &s, const E *hits, int64_t count, int64_t Z, int64_t limit) {
  HitQueue &q = *s.queue;
  if (q.tail - q.head + static_cast<uint64_t>(count) > q.ring.size()) grow_ring(q, static_cast<uint64_t>(count));
  int64_t *ring = q.ring.data();
  const uint64_t mask = q.mask, unfetched = q.head + HitQueue::HIT_AHEAD;
  uint64_t tail = q.tail;
  const feature *f = s.f;
  const W *w = words<W>(f);
  const int64_t base = Z + f->piece.diagonal_offset, dmask = f->scan.diagonal_mask, delta = settings.delta;
  int64_t j = 0;
  for (; j < count && (!LIMITED || static_cast<int64_t>(hits[j]) < limit); j++) {
    const int64_t d = base - static_cast<int64_t>(hits[j]);
    if (tail < unfetched) {
      __builtin_prefetch(&w[(d - delta) & dmask], 1);
      __builtin_prefetch(&w[(d + delta) & dmask], 1);
    }
    ring[tail++ & mask] = d;
  }
  q.tail = tail;
  if (j) {
    if (q.bucket_tail - q.bucket_head == q.buckets.size()) grow_buckets(q);
    q.buckets[q.bucket_tail++ & q.bucket_mask] = QueuedBucket{Z, static_cast<uint64_t>(j)};
  }
  return j;
}

}  // namespace

template <class W, class E>
int64_t queue_bucket(ScanState &s, const E *hits, int64_t count, int64_t Z) {
  // Query hit ends of a bucket are increasing: stop at the first one the variant excludes.
  if (s.variant == GENERAL) return queue_hits<W, false>(s, hits, count, Z, 0);
  const int64_t limit = s.variant == REVERSE_SINGLE ? s.n - Z : Z - settings.tandem_distance;
  return queue_hits<W, true>(s, hits, count, Z, limit);
}

// The hits that may have a partner, out of line: inlined, their path would
// crowd the registers of the common one. The caller counts them.
template <class W>
__attribute__((noinline)) void full_hit(ScanState &s, int64_t d, int64_t Z, bool tested) {
  hit<W>(s, Z, Z + s.f->piece.diagonal_offset - d, Z - s.p, tested);
}

// Whether a word of the run of n words from `run` holds a code above
// `below`, in vector registers: loads of 16 bytes, the last moved back to
// end at the run's last word (a word past it could lie in an unfetched
// line). Codes are below the top bit, so signed compares serve.
template <class W>
struct RunTest {
  static bool fits(int64_t) { return false; }
  static bool recent(const W *, int64_t, int64_t) { return true; }
};

template <>
struct RunTest<uint16_t> {
  static bool fits(int64_t n) { return n >= 8 && n <= 16; }
  static bool recent(const uint16_t *run, int64_t n, int64_t below) {
    // Broadcast from a 32-bit pair: a 16-bit value kept on the stack would
    // be stored in 16 bits and loaded in 32, which stalls the load.
    const __m128i b = _mm_shuffle_epi32(_mm_cvtsi32_si128(static_cast<int>(static_cast<uint32_t>(below) * 0x10001u)), 0);
    const __m128i value = _mm_set1_epi16(0x7fff);
    const __m128i x = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i *>(run)), value);
    const __m128i y = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i *>(run + n - 8)), value);
    return _mm_movemask_epi8(_mm_or_si128(_mm_cmpgt_epi16(x, b), _mm_cmpgt_epi16(y, b))) != 0;
  }
};

template <>
struct RunTest<uint32_t> {
  static bool fits(int64_t n) { return n >= 4 && n <= 16; }
  static bool recent(const uint32_t *run, int64_t n, int64_t below) {
    const __m128i b = _mm_set1_epi32(static_cast<int>(below)), value = _mm_set1_epi32(0x7fffffff);
    __m128i any = _mm_setzero_si128();
    for (int64_t k = 0; k < PROBE_LANES; k += 4) {
      const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i *>(run + (k < n - 4 ? k : n - 4)));
      any = _mm_or_si128(any, _mm_cmpgt_epi32(_mm_and_si128(x, value), b));
    }
    return _mm_movemask_epi8(any) != 0;
  }
};

// The partner search of a hit on 16-bit words in vector registers. Word j
// of the run from d - delta (probe shift j - delta) is a partner exactly
// when its code exceeds max(0, raw + max(0, j - delta)), raw = Z - rho -
// base: a code above 0 is a hit, above raw a hit end of at least Z - rho,
// and above raw + shift one whose query hit end is no more than rho before
// Z - d (e - v >= Z - d - rho). Bit j of the result tells it, over the same
// two loads as RunTest. The two bounds depend on Z alone, which the hits
// of one bucket share: they are set once for a run of hits with one Z.
struct ShortProbes {
  __m128i ramp_low, ramp_high;
  __m128i low = _mm_setzero_si128(), high = _mm_setzero_si128(); // the bounds for raw
  int64_t n;
  // Lane i of the first load is word i, of the second word n - 8 + i:
  // their shifts past 0 are max(0, i - delta) and max(0, i + delta - 7).
  explicit ShortProbes(int64_t delta) : n(2 * delta + 1) {
    const __m128i lane = _mm_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7), by = _mm_set1_epi16(static_cast<short>(delta));
    ramp_low = _mm_subs_epu16(lane, by);
    ramp_high = _mm_subs_epu16(_mm_add_epi16(lane, by), _mm_set1_epi16(7));
  }
  void set(int64_t raw) {
    const __m128i r =
        _mm_shuffle_epi32(_mm_cvtsi32_si128(static_cast<int>(static_cast<uint32_t>(raw & 0xffff) * 0x10001u)), 0);
    const __m128i zero = _mm_setzero_si128();
    low = _mm_max_epi16(_mm_add_epi16(r, ramp_low), zero);
    high = _mm_max_epi16(_mm_add_epi16(r, ramp_high), zero);
  }
  // Two bits per word of the loads, none set exactly when no word is a partner.
  uint32_t lanes(const uint16_t *run) const {
    const __m128i value = _mm_set1_epi16(0x7fff);
    const __m128i x = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i *>(run)), value);
    const __m128i y = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i *>(run + n - 8)), value);
    return static_cast<uint32_t>(_mm_movemask_epi8(_mm_packs_epi16(_mm_cmpgt_epi16(x, low), _mm_cmpgt_epi16(y, high))));
  }
  // Bit j: word j of the run is a partner.
  uint32_t partners(uint32_t lanes) const { return (lanes & 0xff) | ((lanes >> 8) << (n - 8)); }
};

// Most hits find no partner: their test is made here, inline, with the
// tables and settings in registers, and only the others go through hit()
// (the single-hit test of -c 1 takes every hit there). The test is
// find_partner's first one: with d inside the probe bounds, no recent word
// in d - delta .. d + delta. The hits are taken a bucket at a time: Z, the
// lower probe bound and the recent-hit bounds are the bucket's. V: the
// variant, whose lower probe bound is Z (0 in the forward single-sequence
// one) and which alone records the diagonals it touches in the general one.
template <class W, ScanVariant V>
inline void window_hits(ScanState &s, uint64_t head, uint64_t end) {
  HitQueue &q = *s.queue;
  const int64_t *const ring = q.ring.data();
  // The hit HIT_AHEAD places behind may not be queued yet: its entry then
  // holds an older hit or none (zeros), whose lines are fetched for nothing.
  const uint64_t mask = q.mask;
  feature *const f = s.f;
  W *const w = words<W>(f);
  const int64_t dmask = f->scan.diagonal_mask, delta = settings.delta;
  const int64_t n = 2 * delta + 1, first_limit = dmask - 2 * delta, rho_base = settings.rho + s.word_base;
  const int64_t base = s.word_base;
  constexpr bool LO_IS_Z = V != FORWARD_SINGLE;
  int64_t lo, hi;
  probe_bounds(s, 0, &lo, &hi);
  int64_t *const record = f->scan.last_chunk_diag_used;
  int64_t fill = s.diag_fill;
  f->work.nb_single_hits += static_cast<int64_t>(end - head);
  ShortProbes probes(delta);
  while (head < end) {
    QueuedBucket &bucket = q.buckets[q.bucket_head & q.bucket_mask];
    const uint64_t take = std::min<uint64_t>(bucket.count, end - head), stop = head + take;
    bucket.count -= take;
    if (!bucket.count) q.bucket_head++;
    const int64_t Z = bucket.text_end, low_bound = LO_IS_Z ? Z : lo;
    // floor - 1 of find_partner: codes above it are recent.
    const int64_t below = Z > rho_base ? Z - rho_base : 0;
    const W code = DiagonalWord<W>::of(Z, base);
    // d lies in low_bound .. hi exactly when d - low_bound, unsigned, is at most `room`.
    const bool inside = hi >= low_bound;
    const uint64_t room = static_cast<uint64_t>(hi - low_bound);
    if (sizeof(W) == 2) probes.set(Z - rho_base);
    for (; head < stop; head++) {
      const int64_t ahead = ring[(head + HitQueue::HIT_AHEAD) & mask];
      __builtin_prefetch(&w[(ahead - delta) & dmask], 1);
      __builtin_prefetch(&w[(ahead + delta) & dmask], 1);
      const int64_t d = ring[head & mask];
      const int64_t first = (d - delta) & dmask;
      const bool tested = inside && static_cast<uint64_t>(d - low_bound) <= room && first <= first_limit;
      if constexpr (sizeof(W) == 2) {
        if (tested) {
          uint32_t bits = probes.lanes(w + first);
          if (bits) {
            bits = probes.partners(bits);
            // Probes outside the bounds are clamped onto ones made before.
            const int64_t low = std::max<int64_t>(low_bound - d + delta, 0);
            const int64_t high = std::min<int64_t>(hi - d + delta, n - 1);
            bits &= ((uint32_t(2) << high) - 1) & ~((uint32_t(1) << low) - 1);
          }
          if (bits) {
            // The first partner in gv_delta_shift order: 0, -1, +1, -2, ...
            int64_t j = delta;
            for (int64_t k = 0; k <= delta; k++) {
              if (bits >> (delta - k) & 1) {
                j = delta - k;
                break;
              }
              if (bits >> (delta + k) & 1) {
                j = delta + k;
                break;
              }
            }
            const int64_t e = DiagonalWord<W>::end(w[first + j], base);
            if (chain_hit<W>(s, Z, d, Z - s.p, d - delta + j, e) && V == GENERAL && fill <= DIAG_RECORD_LIMIT)
              record[fill++] = d;
          } else {
            w[d & dmask] = code;
            if (V == GENERAL && fill <= DIAG_RECORD_LIMIT) record[fill++] = d;
          }
          continue;
        }
      }
      if (tested && !RunTest<W>::recent(w + first, n, below)) {
        w[d & dmask] = code;
        if (V == GENERAL && fill <= DIAG_RECORD_LIMIT) record[fill++] = d;
        continue;
      }
      s.diag_fill = fill;
      full_hit<W>(s, d, Z, tested);
      fill = s.diag_fill;
    }
  }
  s.diag_fill = fill;
}

template <class W>
void process_window(ScanState &s, int64_t count) {
  HitQueue &q = *s.queue;
  const uint64_t end = q.head + static_cast<uint64_t>(count);
  if (settings.hit_criterion == 1 || !RunTest<W>::fits(2 * settings.delta + 1)) {
    s.f->work.nb_single_hits += count;
    for (uint64_t head = q.head; head < end;) {
      QueuedBucket &bucket = q.buckets[q.bucket_head & q.bucket_mask];
      const uint64_t take = std::min<uint64_t>(bucket.count, end - head), stop = head + take;
      bucket.count -= take;
      if (!bucket.count) q.bucket_head++;
      for (; head < stop; head++) {
        if (head + HitQueue::HIT_AHEAD < q.tail) prefetch_probes<W>(s.f, q.ring[(head + HitQueue::HIT_AHEAD) & q.mask]);
        full_hit<W>(s, q.ring[head & q.mask], bucket.text_end, false);
      }
    }
  } else if (s.variant == GENERAL) {
    window_hits<W, GENERAL>(s, q.head, end);
  } else if (s.variant == REVERSE_SINGLE) {
    window_hits<W, REVERSE_SINGLE>(s, q.head, end);
  } else {
    window_hits<W, FORWARD_SINGLE>(s, q.head, end);
  }
  q.head = end;
}

template <class W>
void process_hits(ScanState &s, const WindowHit *hits, int64_t count) {
  feature *const f = s.f;
  const int64_t offset = f->piece.diagonal_offset, delta = settings.delta;
  f->work.nb_single_hits += count;
  if (settings.hit_criterion == 1 || !RunTest<W>::fits(2 * delta + 1)) {
    for (int64_t k = 0; k < count; k++) {
      if (k + int64_t(HitQueue::HIT_AHEAD) < count) prefetch_probes<W>(f, hits[k + HitQueue::HIT_AHEAD].diag);
      s.p = hits[k].window;
      full_hit<W>(s, hits[k].diag, hits[k].diag - offset + hits[k].query_end, false);
    }
    return;
  }
  // window_hits' test with the bounds of each hit's own window (the words
  // are not coded from a moving base).
  W *const w = words<W>(f);
  const int64_t dmask = f->scan.diagonal_mask, n = 2 * delta + 1, first_limit = dmask - 2 * delta;
  const int64_t rho = settings.rho;
  int64_t *const record = f->scan.last_chunk_diag_used;
  int64_t fill = s.diag_fill;
  for (int64_t k = 0; k < count; k++) {
    if (k + int64_t(HitQueue::HIT_AHEAD) < count) {
      const int64_t ahead = hits[k + HitQueue::HIT_AHEAD].diag;
      __builtin_prefetch(&w[(ahead - delta) & dmask], 1);
      __builtin_prefetch(&w[(ahead + delta) & dmask], 1);
    }
    const WindowHit h = hits[k];
    const int64_t d = h.diag, Z = d - offset + h.query_end, first = (d - delta) & dmask;
    const bool tested = d >= Z && d <= offset + h.window && first <= first_limit;
    if (tested && !RunTest<W>::recent(w + first, n, Z > rho ? Z - rho : 0)) {
      w[d & dmask] = DiagonalWord<W>::of(Z, 0);
      if (fill <= DIAG_RECORD_LIMIT) record[fill++] = d;
      continue;
    }
    s.diag_fill = fill;
    s.p = h.window;
    full_hit<W>(s, d, Z, tested);
    fill = s.diag_fill;
  }
  s.diag_fill = fill;
}

template void process_hits<uint32_t>(ScanState &, const WindowHit *, int64_t);
template void process_hits<uint64_t>(ScanState &, const WindowHit *, int64_t);
template int64_t queue_bucket<uint16_t>(ScanState &, const uint32_t *, int64_t, int64_t);
template int64_t queue_bucket<uint16_t>(ScanState &, const int64_t *, int64_t, int64_t);
template int64_t queue_bucket<uint32_t>(ScanState &, const uint32_t *, int64_t, int64_t);
template int64_t queue_bucket<uint32_t>(ScanState &, const int64_t *, int64_t, int64_t);
template int64_t queue_bucket<uint64_t>(ScanState &, const uint32_t *, int64_t, int64_t);
template int64_t queue_bucket<uint64_t>(ScanState &, const int64_t *, int64_t, int64_t);
template void process_window<uint16_t>(ScanState &, int64_t);
template void process_window<uint32_t>(ScanState &, int64_t);
template void process_window<uint64_t>(ScanState &, int64_t);

namespace {

template <class W>
void snapshot_in(const ScanState &s, int64_t q, int64_t dead, std::vector<int64_t> &slots, scan_snapshot *out) {
  const feature *f = s.f;
  const W *w = words<W>(f);
  out->point = q;
  out->list_ends.clear();
  out->tuples.clear();
  out->slots.clear();
  out->serials.clear();
  out->heads.clear();
  out->sound = true;
  // Pool index of every open tuple, with what a link to it names.
  std::vector<std::pair<uint32_t, int64_t>> named;
  int64_t list = 0;
  for (const tuple_list *l = f->scan.tuple_head->next; l; l = l->next, list++) {
    int64_t head = 0;
    bool in_head = true;
    for (const tuple *t = l->tuples; t; t = t->next) {
      in_head = in_head && t->pos < dead;
      if (in_head) {
        head++;
        named.emplace_back(t->index, -2 - list);
      } else {
        named.emplace_back(t->index, static_cast<int64_t>(out->tuples.size()));
        out->tuples.push_back({t->pos, t->diag, t->size});
      }
      slots.push_back(t->diag);
    }
    out->list_ends.push_back(static_cast<int64_t>(out->tuples.size()));
    out->serials.push_back(l->serial);
    out->heads.push_back(head);
  }
  std::sort(named.begin(), named.end());
  for (int64_t &d : slots) d = diag_slot(f, d);
  std::sort(slots.begin(), slots.end());
  slots.erase(std::unique(slots.begin(), slots.end()), slots.end());
  const int64_t old = q + 1 - settings.rho;
  for (int64_t k : slots) {
    const int64_t end = DiagonalWord<W>::end(w[k], s.word_base);
    const bool linked = (w[k] & DiagonalWord<W>::LINKED) != 0;
    if (!linked && end < old) continue; // as good as empty
    int64_t link = -1;
    if (linked) {
      const uint32_t index = linked_index(f, k);
      auto at = std::lower_bound(named.begin(), named.end(), std::make_pair(index, INT64_MIN));
      if (at == named.end() || at->first != index) {
        out->sound = false;
      } else {
        link = at->second;
      }
    }
    out->slots.push_back({k, end < old ? -1 : end, link});
  }
}

} // namespace

void take_snapshot(const ScanState &s, int64_t q, std::vector<int64_t> &recent_diagonals, scan_snapshot *out) {
  // A tuple ending before q - W - the longest span is never active or extended again.
  const int64_t longest = longest_seed_span();
  const int64_t dead = q - settings.reach - longest;
  with_words(s.f, [&](auto w) { snapshot_in<decltype(w)>(s, q, dead, recent_diagonals, out); });
}

bool same_scan_state(const scan_snapshot &a, const scan_snapshot &b) {
  return a.sound && b.sound && a.point == b.point && a.list_ends == b.list_ends && a.tuples == b.tuples &&
         a.slots == b.slots;
}

void process_hit(ScanState &s, int64_t Z, int64_t h, int64_t span) {
  with_words(s.f, [&](auto w) { hit<decltype(w)>(s, Z, h, span); });
  s.f->work.nb_single_hits += 1;
}

void prefetch_probes(const ScanState &s, int64_t diag) {
  with_words(s.f, [&](auto w) { prefetch_probes<decltype(w)>(s.f, diag); });
}
