// keylist.cpp -- builds the key index of one seed over one sequence.
#include "seed/keylist.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "run/fail.h"
#include "run/feature.h"
#include "run/settings.h"

static const char *const KEYLIST_FUNCTION = "CreateKeyList";

static void refuse_wide_seed(const char *pattern, int64_t bitweight) {
  if (bitweight <= MAX_KEY_BITS) return;
  fatal_error(1, "* Error : seed \"%s\" has a weight of %ld bits : at most 62 bits are supported\n",
              pattern, static_cast<long>(bitweight));
}

// Bytes of the key tables that each worker keeps for one seed while it scans.
static long double key_table_bytes(const Motif &motif) {
  return 8.0L * (ldexpl(1.0L, static_cast<int>(motif.bitweight)) + 1);
}

// The key tables take 2^weight entries per seed and per worker whatever the
// sequence length. Past the physical memory the kernel may kill the process
// instead of refusing an allocation, so such a table is refused beforehand.
static void refuse_tables_beyond_memory() {
  long pages = sysconf(_SC_PHYS_PAGES), page = sysconf(_SC_PAGE_SIZE);
  if (pages <= 0 || page <= 0 || gp_motif.count == 0) return;
  long double memory = static_cast<long double>(pages) * page;
  long double workers = settings.strand_mode == 2 ? 2 : 1, total = 0;
  const Motif *largest = &gp_motif.entry[0];
  for (int64_t i = 0; i < gp_motif.count; i++) {
    const Motif &motif = gp_motif.entry[i];
    total += workers * key_table_bytes(motif);
    if (motif.bitweight > largest->bitweight) largest = &motif;
  }
  long double largest_bytes = workers * key_table_bytes(*largest);
  const char *pattern = largest->pattern ? largest->pattern : "";
  if (largest_bytes > memory)
    fatal_error(1, "* Error : the key tables of seed \"%s\" (%ld bits) need %.1Lf GB, more than the physical memory\n",
                pattern, static_cast<long>(largest->bitweight), largest_bytes / 1e9L);
  if (total > memory)
    fatal_error(1,
                "* Error : the key tables of the %ld seeds need %.1Lf GB, more than the physical memory (seed \"%s\" "
                "(%ld bits) alone needs %.1Lf GB)\n",
                static_cast<long>(gp_motif.count), total / 1e9L, pattern, static_cast<long>(largest->bitweight),
                largest_bytes / 1e9L);
}

void check_seed_weights() {
  for (int64_t i = 0; i < gp_motif.count; i++) {
    const Motif &motif = gp_motif.entry[i];
    refuse_wide_seed(motif.pattern ? motif.pattern : "", motif.bitweight);
  }
  refuse_tables_beyond_memory();
}

static int64_t position_bits(char c) { return c == '#' ? 2 : c == '@' ? 1 : 0; }

SeedShape make_seed_shape(const Motif &motif) {
  const char *pattern = motif.pattern ? motif.pattern : "";
  SeedShape s;
  s.span = static_cast<int64_t>(strlen(pattern));
  for (int64_t j = 0; j < s.span; j++) s.bitweight += position_bits(pattern[j]);
  refuse_wide_seed(pattern, s.bitweight);
  int64_t low_bit = s.bitweight; // key bits of the positions not placed yet
  for (int64_t j = 0; j < s.span; j++) {
    int64_t bits = position_bits(pattern[j]);
    if (bits == 0) continue;
    low_bit -= bits;
    s.offset[s.m] = j;
    s.mask[s.m] = bits == 2 ? 3 : 1;
    s.shift[s.m] = static_cast<uint8_t>(low_bit);
    s.m++;
  }
  return s;
}

// Key of the word holding `base` at every non-joker position.
static uint64_t one_letter_key(const SeedShape &s, uint8_t base) {
  uint64_t key = 0;
  for (int64_t i = 0; i < s.m; i++) key |= static_cast<uint64_t>(base & s.mask[i]) << s.shift[i];
  return key;
}

// Words over two different bases: each assignment of b1/b2 to the m positions
// is visited in Gray-code order, so one field changes per step.
static void exclude_two_letter_words(const SeedShape &s, int64_t *first) {
  for (uint8_t b1 = 1; b1 < 4; b1++) {
    for (uint8_t b2 = 0; b2 < b1; b2++) {
      uint64_t key1 = one_letter_key(s, b1), key2 = one_letter_key(s, b2);
      uint64_t selected = 0; // key bits of the positions holding b1
      first[key2] = -2;
      for (uint64_t a = 1; a < (static_cast<uint64_t>(1) << s.m); a++) {
        int64_t i = __builtin_ctzll(a);
        selected ^= static_cast<uint64_t>(s.mask[i]) << s.shift[i];
        first[(key1 & selected) | (key2 & ~selected)] = -2;
      }
    }
  }
}

static void exclude_low_complexity(const SeedShape &s, int64_t *first) {
  if (s.bitweight > 11)
    for (uint8_t base = 0; base < 4; base++) first[one_letter_key(s, base)] = -2;
  if (s.bitweight > 15) exclude_two_letter_words(s, first);
}

// Chains the hit ends of every key through `list`; returns their number.
static int64_t fill_chains(const uint8_t *sequence, int64_t n, const SeedShape &s, int64_t *first,
                           int64_t *bucklet, int64_t *count, int64_t *list) {
  int64_t total = 0;
  int64_t next = next_excluded(sequence, 0, n);
  for (int64_t p = 0; p + s.span <= n; p++) {
    if (p > next) next = next_excluded(sequence, p, n);
    if (p + s.span > next) { // every window up to `next` covers it
      p = next;
      continue;
    }
    uint64_t k = seed_key_unchecked(sequence + p, s);
    if (first[k] == -2) continue;
    int64_t e = p + s.span;
    if (first[k] == -1)
      first[k] = e;
    else
      list[bucklet[k]] = e;
    bucklet[k] = e;
    count[k]++;
    total++;
  }
  return total;
}

// Class c holds the counts up to 2^(c+1) - 1: 0 and 1 in class 0, 2..3 in 1, ...
static int64_t count_class(int64_t count) {
  return count <= 1 ? 0 : 63 - __builtin_clzll(static_cast<uint64_t>(count));
}

// Largest count kept: the top of the first class whose cumulated key count
// exceeds the bound, or no limit when no class does.
static uint64_t trim_limit(uint64_t V, const int64_t *count) {
  int64_t histogram[64] = {};
  for (uint64_t k = 0; k < V; k++) histogram[count_class(count[k])]++;
  double bound = (1.0 - (settings.trim + 1e-32) / sqrt(static_cast<double>(V))) * static_cast<double>(V);
  int64_t cumulated = 0;
  for (int64_t c = 0; c < 63; c++) {
    cumulated += histogram[c];
    if (static_cast<double>(cumulated) > bound) return (static_cast<uint64_t>(1) << (c + 1)) - 1;
  }
  return UINT64_MAX; // class 63 ends at 2^64 - 1: no count lies above it
}

// Clears the exclusion marks and empties the keys counted above the limit.
static void trim_keys(uint64_t V, int64_t *first, const int64_t *count, int64_t *total, feature *f) {
  uint64_t limit = trim_limit(V, count);
  for (uint64_t k = 0; k < V; k++) {
    if (first[k] < 0) {
      first[k] = -1;
    } else if (static_cast<uint64_t>(count[k]) > limit) {
      first[k] = -1;
      *total -= count[k];
      f->nb_keys_removed++;
    }
  }
}

// Lays the chains out key after key; first[k] becomes the bucket start.
static int64_t *compress_chains(uint64_t V, int64_t *first, const int64_t *list, int64_t total) {
  int64_t *listcompress = xalloc<int64_t>(static_cast<size_t>(total) + 1, "listcompress", KEYLIST_FUNCTION);
  int64_t r = 0;
  for (uint64_t k = 0; k < V; k++) {
    int64_t e = first[k];
    first[k] = r;
    for (; e >= 0; e = list[e]) listcompress[r++] = e;
  }
  first[V] = r;
  return listcompress;
}

KeyList CreateKeyList(const uint8_t *sequence, int64_t n, int64_t seed_index, feature *f) {
  SeedShape s = make_seed_shape(gp_motif.entry[seed_index]);
  uint64_t V = static_cast<uint64_t>(1) << s.bitweight;
  if (n < 0) n = 0;

  int64_t *bucklet = xzalloc<int64_t>(V, "bucklet", KEYLIST_FUNCTION);
  int64_t *first = xalloc<int64_t>(V + 1, "first", KEYLIST_FUNCTION);
  std::fill_n(first, V, -1);
  int64_t *count = xzalloc<int64_t>(V, "count", KEYLIST_FUNCTION);
  int64_t *list = xalloc<int64_t>(static_cast<size_t>(n) + 1, "list", KEYLIST_FUNCTION);
  std::fill_n(list, n + 1, -1);

  exclude_low_complexity(s, first);
  int64_t total = fill_chains(sequence, n, s, first, bucklet, count, list);
  free(bucklet);
  trim_keys(V, first, count, &total, f);
  free(count);

  KeyList keys;
  keys.listcompress = compress_chains(V, first, list, total);
  free(list);
  keys.first = first;
  keys.total = total;
  keys.V = V;
  return keys;
}

void FreeKeyList(KeyList *keys) {
  free(keys->first);
  free(keys->listcompress);
  keys->first = nullptr;
  keys->listcompress = nullptr;
  keys->total = 0;
}
