// keylist.cpp -- builds the key index of one seed over one sequence.
#include "seed/keylist.h"

#if defined(__x86_64__)
#include <cpuid.h>
#endif
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <unordered_map>
#include <utility>

#include "base/fail.h"
#include "base/feature.h"
#include "base/settings.h"

static const char *const KEYLIST_FUNCTION = "CreateKeyList";

static void refuse_wide_seed(const char *pattern, int64_t bitweight) {
  if (bitweight <= MAX_KEY_BITS) return;
  fatal_error(1, "* Error : seed \"%s\" has a weight of %ld bits : at most 62 bits are supported\n",
              pattern, static_cast<long>(bitweight));
}

static bool direct_layout(int64_t bitweight) { return bitweight <= DIRECT_KEY_BITS; }

// Bytes of the key tables that each worker keeps for one seed while it scans
// a query chunk of `chunk` codes: 2^weight entries in the direct layout
// whatever the chunk, a few words per window in the sorted one.
static long double key_table_bytes(const Motif &motif, int64_t chunk) {
  if (!direct_layout(motif.bitweight)) return static_cast<long double>(SORTED_BYTES_PER_WINDOW) * (chunk + 1);
  return 8.0L * (ldexpl(1.0L, static_cast<int>(motif.bitweight)) + 1);
}

// Past the physical memory the kernel may kill the process instead of
// refusing an allocation, so such tables are refused beforehand: those of
// the direct layout once the seeds are known, the sorted ones once the
// longest query chunk is (chunk >= 0).
static void refuse_tables_beyond_memory(int64_t chunk) {
  long pages = sysconf(_SC_PHYS_PAGES), page = sysconf(_SC_PAGE_SIZE);
  if (pages <= 0 || page <= 0 || gp_motif.count == 0) return;
  long double memory = static_cast<long double>(pages) * page;
  long double workers = settings.strand_mode == 2 ? 2 : 1, total = 0, largest_bytes = -1;
  const Motif *largest = &gp_motif.entry[0];
  for (int64_t i = 0; i < gp_motif.count; i++) {
    const Motif &motif = gp_motif.entry[i];
    if (chunk < 0 && !direct_layout(motif.bitweight)) continue;
    const long double bytes = workers * key_table_bytes(motif, chunk);
    total += bytes;
    if (bytes > largest_bytes) {
      largest = &motif;
      largest_bytes = bytes;
    }
  }
  if (largest_bytes < 0) return;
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
  refuse_tables_beyond_memory(-1);
}

void check_key_index_memory(int64_t longest_chunk) { refuse_tables_beyond_memory(std::max<int64_t>(0, longest_chunk)); }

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

WordKey make_word_key(const SeedShape &s, int64_t word_span) {
  WordKey w;
  for (int64_t i = 0; i < s.m;) {
    int64_t length = 1; // '#' positions following each other in the window form one run
    if (s.mask[i] == 3)
      while (i + length < s.m && s.mask[i + length] == 3 && s.offset[i + length] == s.offset[i] + length) length++;
    const int64_t last = i + length - 1;
    w.word_shift[w.runs] = static_cast<uint8_t>(2 * (word_span - 1 - s.offset[last]));
    w.key_shift[w.runs] = s.shift[last];
    w.mask[w.runs] = s.mask[i] == 3 ? (~uint64_t(0) >> (64 - 2 * length)) : 1;
    w.runs++;
    i += length;
  }
  return w;
}

uint64_t key_bits(const SeedShape &s, int64_t word_span) {
  uint64_t bits = 0;
  for (int64_t i = 0; i < s.m; i++) bits |= static_cast<uint64_t>(s.mask[i]) << (2 * (word_span - 1 - s.offset[i]));
  return bits;
}

bool extract_instruction() {
#if defined(__x86_64__)
  if (!__builtin_cpu_supports("bmi2")) return false;
  // AMD and Hygon cores before family 19h run pext in microcode, tens to
  // hundreds of cycles for a seed's many mask bits: the shift loop is faster.
  unsigned a, b, c, d;
  if (!__get_cpuid(0, &a, &b, &c, &d)) return false;
  const bool amd = (b == 0x68747541 && d == 0x69746e65 && c == 0x444d4163) ||  // AuthenticAMD
                   (b == 0x6f677948 && d == 0x6e65476e && c == 0x656e6975);    // HygonGenuine
  if (!amd) return true;
  if (!__get_cpuid(1, &a, &b, &c, &d)) return false;
  unsigned family = (a >> 8) & 0xf;
  if (family == 0xf) family += (a >> 20) & 0xff;
  return family >= 0x19;
#else
  return false;
#endif
}

namespace {

inline void set_bit(uint64_t *bits, uint64_t k) { bits[k >> 6] |= uint64_t(1) << (k & 63); }
inline void clear_bit(uint64_t *bits, uint64_t k) { bits[k >> 6] &= ~(uint64_t(1) << (k & 63)); }
inline bool bit(const uint64_t *bits, uint64_t k) { return (bits[k >> 6] >> (k & 63)) & 1; }
inline uint64_t bit_words(uint64_t V) { return (V + 63) / 64; }

// Key of the word holding `base` at every non-joker position.
uint64_t one_letter_key(const SeedShape &s, uint8_t base) {
  uint64_t key = 0;
  for (int64_t i = 0; i < s.m; i++) key |= static_cast<uint64_t>(base & s.mask[i]) << s.shift[i];
  return key;
}

// Words over two different bases: each assignment of b1/b2 to the m positions
// is visited in Gray-code order, so one field changes per step.
void exclude_two_letter_words(const SeedShape &s, uint64_t *excluded) {
  for (uint8_t b1 = 1; b1 < 4; b1++) {
    for (uint8_t b2 = 0; b2 < b1; b2++) {
      uint64_t key1 = one_letter_key(s, b1), key2 = one_letter_key(s, b2);
      uint64_t selected = 0; // key bits of the positions holding b1
      set_bit(excluded, key2);
      for (uint64_t a = 1; a < (static_cast<uint64_t>(1) << s.m); a++) {
        int64_t i = __builtin_ctzll(a);
        selected ^= static_cast<uint64_t>(s.mask[i]) << s.shift[i];
        set_bit(excluded, (key1 & selected) | (key2 & ~selected));
      }
    }
  }
}

void exclude_low_complexity(const SeedShape &s, uint64_t *excluded) {
  if (s.bitweight > 11)
    for (uint8_t base = 0; base < 4; base++) set_bit(excluded, one_letter_key(s, base));
  if (s.bitweight > 15) exclude_two_letter_words(s, excluded);
}

// Calls visit(p, key) for every window free of excluded codes, p increasing
// (or decreasing with Backward). Keys come from a rolling word when the
// window fits one.
template <bool Backward, bool Extract, class Visit>
void windows(const uint8_t *sequence, int64_t n, const SeedShape &s, Visit visit) {
  const int64_t span = s.span;
  const bool rolling = span <= MAX_WORD_SPAN;
  const WordKey w = rolling ? make_word_key(s, span) : WordKey();
  const uint64_t bits = rolling ? key_bits(s, span) : 0;
  const int shift_in = static_cast<int>(2 * (span - 1)) % 64; // where a backward step puts the new code
  uint64_t word = 0;
  int64_t clean = 0; // excluded-free codes ending (forward) or starting (backward) at j
  for (int64_t i = 0; i < n; i++) {
    const int64_t j = Backward ? n - 1 - i : i;
    const uint8_t c = sequence[j];
    clean = code_excluded[c] ? 0 : clean + 1;
    if (rolling) word = Backward ? (word >> 2) | (static_cast<uint64_t>(code_key[c]) << shift_in)
                                 : (word << 2) | code_key[c];
    if (clean < span) continue;
    const int64_t p = Backward ? j : j - span + 1;
    visit(p, !rolling  ? seed_key_unchecked(sequence + p, s)
             : Extract ? word_key_extract(word, bits, true)
                       : word_key(word, w));
  }
}

// The key of a window in one bit extraction where the processor has one.
template <bool Backward, class Visit>
void for_each_window(const uint8_t *sequence, int64_t n, const SeedShape &s, Visit visit) {
  if (n < s.span) return;
  static const bool extract = extract_instruction();
  if (extract && s.span <= MAX_WORD_SPAN)
    windows<Backward, true>(sequence, n, s, visit);
  else
    windows<Backward, false>(sequence, n, s, visit);
}

// for_each_window with each key handed to ahead(k) WINDOWS_AHEAD windows
// before visit sees it, in the same order: the key tables are read at
// random, and a fetch issued that early has arrived by then.
enum : int64_t { WINDOWS_AHEAD = 16 };

template <bool Backward, class Ahead, class Visit>
void for_each_window_ahead(const uint8_t *sequence, int64_t n, const SeedShape &s, Ahead ahead, Visit visit) {
  const int64_t R = WINDOWS_AHEAD - 1;
  int64_t ring_p[WINDOWS_AHEAD];
  uint64_t ring_k[WINDOWS_AHEAD];
  int64_t queued = 0;
  for_each_window<Backward>(sequence, n, s, [&](int64_t p, uint64_t k) {
    ahead(k);
    const int64_t at = queued++ & R;
    if (queued > WINDOWS_AHEAD) visit(ring_p[at], ring_k[at]);
    ring_p[at] = p;
    ring_k[at] = k;
  });
  for (int64_t i = std::max<int64_t>(0, queued - WINDOWS_AHEAD); i < queued; i++) visit(ring_p[i & R], ring_k[i & R]);
}

// Sequences of at least V / DENSE_COUNT_DIVISOR codes take count_keys' dense
// way. Shorter ones see most keys once, where the branches predict well and
// the walk over the present keys would not repay (V / 16 made chunks of
// 20000 codes 15 % slower).
enum : uint64_t { DENSE_COUNT_DIVISOR = 4 };

// Class c holds the counts up to 2^(c+1) - 1: 0 and 1 in class 0, 2..3 in 1, ...
int64_t count_class(int64_t count) { return count <= 1 ? 0 : 63 - __builtin_clzll(static_cast<uint64_t>(count)); }

// Largest count kept: the top of the first class whose cumulated key count
// exceeds the bound, or no limit when no class does.
uint64_t trim_limit(uint64_t V, const int64_t *histogram) {
  double bound = (1.0 - (settings.trim + 1e-32) / sqrt(static_cast<double>(V))) * static_cast<double>(V);
  int64_t cumulated = 0;
  for (int64_t c = 0; c < 63; c++) {
    cumulated += histogram[c];
    if (static_cast<double>(cumulated) > bound) return (static_cast<uint64_t>(1) << (c + 1)) - 1;
  }
  return UINT64_MAX; // class 63 ends at 2^64 - 1: no count lies above it
}

// Counts the hit ends of every key into first[k], marking the keys seen in
// `present`; histogram[c] ends as the number of keys whose count is in class c.
// A sequence with many windows against the keys is counted without a
// branch on the key: whether it was seen before, and whether its count
// changes class, are as good as random there and cost a misprediction on
// most windows. The classes are then taken from the counts in one walk over
// the present keys, which a short chunk could not repay.
template <class F>
void count_keys(const uint8_t *sequence, int64_t n, const SeedShape &s, KeyList *keys, F *first, int64_t *histogram) {
  uint64_t *present = keys->present;
  const uint64_t *excluded = keys->excluded;
  histogram[0] = static_cast<int64_t>(keys->V);
  if (static_cast<uint64_t>(n) >= keys->V / DENSE_COUNT_DIVISOR) {
    for_each_window_ahead<false>(
        sequence, n, s, [&](uint64_t k) { __builtin_prefetch(first + k, 1); },
        [&](int64_t, uint64_t k) {
          uint64_t &word = present[k >> 6];
          const uint64_t m = uint64_t(1) << (k & 63);
          const F c = first[k];
          first[k] = (word & m) ? static_cast<F>(c + 1) : F(1);
          word |= m & ~excluded[k >> 6];
        });
    // Four histograms side by side, so that keys of one class in a row do
    // not wait for each other's update.
    int64_t partial[4][64] = {};
    int64_t kept = 0;
    for_each_present_key(*keys, [&](uint64_t k, uint64_t) {
      partial[kept++ & 3][count_class(static_cast<int64_t>(first[k]))]++;
    });
    for (int c = 0; c < 64; c++) histogram[c] += partial[0][c] + partial[1][c] + partial[2][c] + partial[3][c];
    histogram[0] -= kept;
    return;
  }
  for_each_window_ahead<false>(
      sequence, n, s, [&](uint64_t k) { __builtin_prefetch(first + k, 1); },
      [&](int64_t, uint64_t k) {
        if (bit(present, k)) {
          const int64_t c = first[k]++;
          if ((c & (c + 1)) == 0) { // c + 1 is a power of two (c >= 1): the key changes class
            histogram[count_class(c)]--;
            histogram[count_class(c + 1)]++;
          }
        } else if (!bit(excluded, k)) {
          set_bit(present, k);
          first[k] = 1;
        }
      });
}

// Walks the present keys in increasing order, removing those counted above
// the trimming limit and those the text's cap lists, and gives each kept key
// the end of its bucket in first[k]; the fill moves it back to the bucket
// start. A key that is not present but follows a kept one gets that bucket's
// end, so first[k + 1] is the end of every kept bucket.
template <class F>
int64_t lay_out_buckets(KeyList *keys, F *first, uint64_t limit, const SeedKeyCounts *capped, feature *f) {
  uint64_t *present = keys->present;
  const uint64_t V = keys->V;
  const uint64_t *cap_key = capped ? capped->capped.data() : nullptr;
  const uint64_t *cap_end = capped ? cap_key + capped->capped.size() : nullptr;
  int64_t r = 0;
  for_each_present_key(*keys, [&](uint64_t k, uint64_t) {
    const int64_t c = first[k];
    bool over_cap = false;
    if (cap_key != cap_end) { // both in increasing order
      while (cap_key != cap_end && *cap_key < k) cap_key++;
      over_cap = cap_key != cap_end && *cap_key == k;
    }
    if (static_cast<uint64_t>(c) > limit || over_cap) {
      clear_bit(present, k);
      first[k] = static_cast<F>(r);
      if (static_cast<uint64_t>(c) > limit) {
        f->work.nb_keys_removed++;
      } else {
        f->work.nb_keys_capped++;
        f->work.nb_hits_capped += c * static_cast<int64_t>(capped->capped_count[cap_key - capped->capped.data()]);
      }
      return;
    }
    r += c;
    first[k] = static_cast<F>(r);
    if (k + 1 < V && !bit(present, k + 1)) first[k + 1] = static_cast<F>(r);
  });
  first[V] = static_cast<F>(r);
  return r;
}

// An index whose keys are nearly all present gets the bounds of every key
// (all_bounds): the scan then spares the presence bit of every window and
// seed, and meets an empty bucket for one key in ALL_BOUNDS_ABSENT at most,
// a rare one in the text too (the keys a bacterial genome lacks are those
// its composition makes rare: 11-13 % of the keys of H. pylori, 1-2 % of
// E. coli). Its sequence has at least V / DENSE_COUNT_DIVISOR windows, so
// the walk over the whole key space stays small beside the passes over them.
enum : uint64_t { ALL_BOUNDS_ABSENT = 4 };

__attribute__((noinline)) bool nearly_all_present(const KeyList &keys, int64_t n) {
  if (static_cast<uint64_t>(n) < keys.V / DENSE_COUNT_DIVISOR) return false;
  uint64_t present = 0;
  for (uint64_t word = 0; word < bit_words(keys.V); word++) present += __builtin_popcountll(keys.present[word]);
  return present >= keys.V - keys.V / ALL_BOUNDS_ABSENT;
}

// Once the buckets are laid out (first[k] the end of kept key k's bucket),
// every key not kept (absent, low-complexity, trimmed, capped) gets the end
// of the kept bucket before it, where the fill leaves the next kept one's
// start: an empty bucket. Out of line, so that the build of a short chunk
// keeps its code as it was.
template <class F>
__attribute__((noinline)) void write_every_bound(const KeyList &keys, F *first) {
  F r = 0;
  for (uint64_t word = 0; word < bit_words(keys.V); word++) {
    const uint64_t w = keys.present[word], k0 = word * 64;
    if (w == ~uint64_t(0)) {
      r = first[k0 + 63];
      continue;
    }
    for (uint64_t k = k0; k < k0 + 64 && k < keys.V; k++)
      if ((w >> (k - k0)) & 1)
        r = first[k];
      else
        first[k] = r;
  }
}

template <class F>
int64_t count_and_lay_out(const uint8_t *sequence, int64_t n, const SeedShape &s, KeyList *keys, F *first,
                          const SeedKeyCounts *capped, feature *f) {
  int64_t histogram[64] = {};
  count_keys(sequence, n, s, keys, first, histogram);
  keys->all_bounds = nearly_all_present(*keys, n);
  const int64_t total = lay_out_buckets(keys, first, trim_limit(keys->V, histogram), capped, f);
  if (keys->all_bounds) write_every_bound(*keys, first);
  return total;
}

template <class F, class E>
void place_hit_ends(const uint8_t *sequence, int64_t n, const SeedShape &s, KeyList *keys, F *first, E *list) {
  const uint64_t *present = keys->present;
  const int64_t span = s.span;
  // The pointers are taken by value: the stores into the lists would
  // otherwise have them read again from memory for every window.
  for_each_window_ahead<true>(
      sequence, n, s, [first](uint64_t k) { __builtin_prefetch(first + k, 1); },
      [first, list, present, span](int64_t p, uint64_t k) {
        if (bit(present, k)) list[--first[k]] = static_cast<E>(p + span);
      });
}

// A key space too large to allocate is reported as "bucklet", the first
// key-space table allocated.
void allocate_key_tables(KeyList *keys, const SeedShape &s) {
  const uint64_t V = keys->V;
  keys->present = xzalloc<uint64_t>(bit_words(V), "bucklet", KEYLIST_FUNCTION);
  keys->excluded = xzalloc<uint64_t>(bit_words(V), "count", KEYLIST_FUNCTION);
  exclude_low_complexity(s, keys->excluded);
}

// An array held in one of two widths, given up in both (the caller takes
// the other width or more room).
template <class N, class W>
void release_both(N **narrow, W **wide) {
  free(*narrow);
  free(*wide);
  *narrow = nullptr;
  *wide = nullptr;
}

// Room for `entries` bucket bounds of the width that goes with the hit ends.
// The scan reads them at random.
void ensure_first(KeyList *keys, bool wide, int64_t entries) {
  if (wide != (keys->first_wide != nullptr)) {
    release_both(&keys->first, &keys->first_wide);
    keys->first_capacity = 0;
  }
  if (entries <= keys->first_capacity) return;
  free(keys->first);
  free(keys->first_wide);
  keys->first = nullptr;
  keys->first_wide = nullptr;
  // Zeroed: count_keys' dense way reads the count of a key not seen yet (and drops it).
  if (wide) {
    keys->first_wide = xalloc_scattered<int64_t>(static_cast<size_t>(entries), "first", KEYLIST_FUNCTION);
    memset(keys->first_wide, 0, static_cast<size_t>(entries) * sizeof(int64_t));
  } else {
    keys->first = xalloc_scattered<uint32_t>(static_cast<size_t>(entries), "first", KEYLIST_FUNCTION);
    memset(keys->first, 0, static_cast<size_t>(entries) * sizeof(uint32_t));
  }
  keys->first_capacity = entries;
}

}  // namespace

// ---- the sorted layout -----------------------------------------------------

namespace {

// Whether key k is one of the words exclude_low_complexity sets in the direct
// layout's table: the sorted layout has no V-bit table and asks once per key.
bool low_complexity_key(const SeedShape &s, uint64_t k) {
  if (s.bitweight <= 11) return false;
  if (s.bitweight <= 15) {
    for (uint8_t base = 0; base < 4; base++)
      if (k == one_letter_key(s, base)) return true;
    return false;
  }
  // Every two-letter word over b1 and b2, the one-letter words among them.
  for (uint8_t b1 = 1; b1 < 4; b1++)
    for (uint8_t b2 = 0; b2 < b1; b2++) {
      int64_t i = 0;
      for (; i < s.m; i++) {
        const uint64_t field = (k >> s.shift[i]) & s.mask[i];
        if (field != (b1 & s.mask[i]) && field != (b2 & s.mask[i])) break;
      }
      if (i == s.m) return true;
    }
  return false;
}

// Slots of the sorted layout: the largest power of two within a quarter of
// the codes (at least one), and no more than there are keys.
int64_t sorted_slot_bits(int64_t n, int64_t bitweight) {
  int64_t bits = 0;
  while (bits < bitweight && ((n / 4) >> (bits + 1)) > 0) bits++;
  return bits;
}

// Sorts keys[a .. b) with their hit ends by key, keeping the order of equal
// keys. Slots hold a few keys: insertion, unless a repeat crowds one.
template <class E>
void sort_slot(uint64_t *key, E *end, int64_t a, int64_t b, std::vector<std::pair<uint64_t, E>> &spare) {
  if (b - a <= 32) {
    for (int64_t i = a + 1; i < b; i++) {
      const uint64_t k = key[i];
      const E e = end[i];
      int64_t j = i;
      for (; j > a && key[j - 1] > k; j--) {
        key[j] = key[j - 1];
        end[j] = end[j - 1];
      }
      key[j] = k;
      end[j] = e;
    }
    return;
  }
  spare.clear();
  for (int64_t i = a; i < b; i++) spare.emplace_back(key[i], end[i]);
  std::stable_sort(spare.begin(), spare.end(),
                   [](const std::pair<uint64_t, E> &x, const std::pair<uint64_t, E> &y) { return x.first < y.first; });
  for (int64_t i = a; i < b; i++) {
    key[i] = spare[static_cast<size_t>(i - a)].first;
    end[i] = spare[static_cast<size_t>(i - a)].second;
  }
}

// The sorted index of the windows into the arrays of `keys` (room for n
// windows): every window's key and hit end are placed by slot, positions
// increasing, each slot sorted by key, and the runs of equal keys then
// compacted in place into the kept buckets, removing what the direct
// layout's walk removes and counting it the same way.
template <class F, class E>
int64_t lay_out_sorted(KeyList *keys, const uint8_t *sequence, int64_t n, const SeedShape &s, F *first, E *end,
                       const SeedKeyCounts *capped, feature *f) {
  int64_t *slot = keys->slot;
  uint64_t *key = keys->key;
  const int64_t shift = keys->slot_shift, slots = int64_t(1) << (s.bitweight - shift), span = s.span;
  std::fill(slot, slot + slots + 1, 0);
  for_each_window<false>(sequence, n, s, [&](int64_t, uint64_t k) { slot[(k >> shift) + 1]++; });
  for (int64_t t = 0; t < slots; t++) slot[t + 1] += slot[t];
  for_each_window<false>(sequence, n, s, [&](int64_t p, uint64_t k) {
    const int64_t at = slot[k >> shift]++;
    key[at] = k;
    end[at] = static_cast<E>(p + span);
  });
  // Each slot now ends where the next one started.
  std::vector<std::pair<uint64_t, E>> spare;
  for (int64_t t = 0, a = 0; t < slots; a = slot[t++]) sort_slot(key, end, a, slot[t], spare);
  const int64_t windows = slot[slots - 1];

  // Runs of one key: the direct layout's histogram, then its walk.
  int64_t histogram[64] = {};
  histogram[0] = static_cast<int64_t>(keys->V);
  for (int64_t a = 0, b; a < windows; a = b) {
    for (b = a + 1; b < windows && key[b] == key[a];) b++;
    if (b - a >= 2 && !low_complexity_key(s, key[a])) {
      histogram[0]--;
      histogram[count_class(b - a)]++;
    }
  }
  const uint64_t limit = trim_limit(keys->V, histogram);
  const uint64_t *cap_key = capped ? capped->capped.data() : nullptr;
  const uint64_t *cap_end = capped ? cap_key + capped->capped.size() : nullptr;
  int64_t kept = 0, r = 0;
  for (int64_t a = 0, b; a < windows; a = b) {
    const uint64_t k = key[a];
    for (b = a + 1; b < windows && key[b] == k;) b++;
    if (low_complexity_key(s, k)) continue;
    const int64_t c = b - a;
    while (cap_key != cap_end && *cap_key < k) cap_key++;
    if (static_cast<uint64_t>(c) > limit) {
      f->work.nb_keys_removed++;
      continue;
    }
    if (cap_key != cap_end && *cap_key == k) {
      f->work.nb_keys_capped++;
      f->work.nb_hits_capped += c * static_cast<int64_t>(capped->capped_count[cap_key - capped->capped.data()]);
      continue;
    }
    key[kept] = k;
    first[kept++] = static_cast<F>(r);
    std::copy(end + a, end + b, end + r); // r <= a: the run moves down or stays
    r += c;
  }
  first[kept] = static_cast<F>(r);
  keys->keys = kept;
  for (int64_t t = 0, b = 0; t <= slots; t++) {
    while (b < kept && static_cast<int64_t>(key[b] >> shift) < t) b++;
    slot[t] = b;
  }
  return r;
}

template <class T>
void ensure_room(T **array, int64_t *capacity, int64_t entries, const char *name) {
  if (entries <= *capacity) return;
  free(*array);
  *array = xalloc<T>(static_cast<size_t>(entries), name, KEYLIST_FUNCTION);
  *capacity = entries;
}

void index_sorted_keys(KeyList *keys, const uint8_t *sequence, int64_t n, const SeedShape &s,
                       const SeedKeyCounts *capped, feature *f, bool wide) {
  const int64_t bits = sorted_slot_bits(n, s.bitweight);
  keys->slot_shift = s.bitweight - bits;
  ensure_room(&keys->slot, &keys->slot_capacity, (int64_t(1) << bits) + 1, "slot");
  if (n + 1 > keys->key_capacity) {
    free(keys->key);
    keys->key = nullptr;
    keys->key = xalloc<uint64_t>(static_cast<size_t>(n) + 1, "key", KEYLIST_FUNCTION);
    keys->key_capacity = n + 1;
  }
  ensure_first(keys, wide, n + 2);
  if (wide != (keys->listcompress_wide != nullptr)) {
    release_both(&keys->listcompress, &keys->listcompress_wide);
    keys->capacity = 0;
  }
  if (wide) {
    ensure_room(&keys->listcompress_wide, &keys->capacity, n + 1, "listcompress");
    keys->total = lay_out_sorted(keys, sequence, n, s, keys->first_wide, keys->listcompress_wide, capped, f);
  } else {
    ensure_room(&keys->listcompress, &keys->capacity, n + 1, "listcompress");
    keys->total = lay_out_sorted(keys, sequence, n, s, keys->first, keys->listcompress, capped, f);
  }
}

}  // namespace

void index_keys(KeyList *keys, const uint8_t *sequence, int64_t n, int64_t seed_index, feature *f, bool wide,
                KeyLayout layout) {
  const SeedShape s = make_seed_shape(gp_motif.entry[seed_index]);
  if (n < 0) n = 0;
  const SeedKeyCounts *capped =
      f->scan.key_cap && seed_index < f->scan.key_cap->seeds && f->scan.key_cap->seed[seed_index].cap > 0
          ? &f->scan.key_cap->seed[seed_index]
          : nullptr;
  wide = wide || n >= WIDE_KEY_LIST_LENGTH;
  if (keys->V == 0) {
    keys->V = static_cast<uint64_t>(1) << s.bitweight;
    const bool direct = layout == KeyLayout::AUTO ? direct_layout(s.bitweight) : layout == KeyLayout::DIRECT;
    if (direct) allocate_key_tables(keys, s);
  }
  keys->all_bounds = false;
  if (!keys->present) {
    index_sorted_keys(keys, sequence, n, s, capped, f, wide);
    return;
  }
  memset(keys->present, 0, bit_words(keys->V) * sizeof(uint64_t));
  ensure_first(keys, wide, static_cast<int64_t>(keys->V) + 1);

  const int64_t total = wide ? count_and_lay_out(sequence, n, s, keys, keys->first_wide, capped, f)
                             : count_and_lay_out(sequence, n, s, keys, keys->first, capped, f);
  if (total + 1 > keys->capacity || wide != (keys->listcompress_wide != nullptr)) {
    release_both(&keys->listcompress, &keys->listcompress_wide);
    const size_t entries = static_cast<size_t>(total) + 1;
    // The scan reads its buckets at random.
    if (wide)
      keys->listcompress_wide = xalloc_scattered<int64_t>(entries, "listcompress", KEYLIST_FUNCTION);
    else
      keys->listcompress = xalloc_scattered<uint32_t>(entries, "listcompress", KEYLIST_FUNCTION);
    keys->capacity = total + 1;
  }
  if (wide)
    place_hit_ends(sequence, n, s, keys, keys->first_wide, keys->listcompress_wide);
  else
    place_hit_ends(sequence, n, s, keys, keys->first, keys->listcompress);
  keys->total = total;
}

const KeyList *share_keys(SharedKeys *shared, const uint8_t *sequence, int64_t n, feature *f) {
  std::unique_lock<std::mutex> lock(shared->mutex);
  while (shared->taken < gp_motif.count) {
    const int64_t i = shared->taken++;
    lock.unlock();
    const work_counts before = f->work;
    index_keys(&shared->keys[i], sequence, n, i, f);
    const work_counts after = f->work;
    f->work = before;
    lock.lock();
    shared->keys_removed += after.nb_keys_removed - before.nb_keys_removed;
    shared->keys_capped += after.nb_keys_capped - before.nb_keys_capped;
    shared->hits_capped += after.nb_hits_capped - before.nb_hits_capped;
    if (++shared->built == gp_motif.count) shared->ready.notify_all();
  }
  shared->ready.wait(lock, [shared] { return shared->built == gp_motif.count; });
  return shared->keys;
}

void free_shared_keys(SharedKeys *shared) {
  for (KeyList &k : shared->keys) free_key_list(&k);
  shared->keys_removed = shared->keys_capped = shared->hits_capped = 0;
  shared->taken = shared->built = 0;
}

// The text index may take the room of the per-key count and chain tables
// (16 bytes per key of the widest direct seed) that a query index build
// without reused arrays takes for each worker running at once, so that such
// a run needs no more memory than that build; and, whatever the number of
// workers, a sixteenth of the physical memory. Without the second allowance
// a run on one thread over many short chunks scanned every text window once
// per chunk and strand as soon as the text outgrew one worker's tables.
bool text_index_fits(const SequenceData &text, int64_t workers) {
  if (text.size >= static_cast<int64_t>(UINT32_MAX)) return false;
  enum : uint64_t { SORTED_TEXT_BYTES = 8 + 4 + 4 + 1 }; // key, start, pos, slot per window
  uint64_t widest = 0, bytes = 0;
  for (int64_t i = 0; i < gp_motif.count; i++) {
    const int64_t bits = gp_motif.entry[i].bitweight;
    if (!direct_layout(bits)) {
      bytes += SORTED_TEXT_BYTES * (static_cast<uint64_t>(text.size) + 1);
      continue;
    }
    const uint64_t V = static_cast<uint64_t>(1) << bits;
    widest = std::max(widest, V);
    bytes += sizeof(uint32_t) * (V + 1 + static_cast<uint64_t>(text.size));
  }
  const long pages = sysconf(_SC_PHYS_PAGES), page = sysconf(_SC_PAGE_SIZE);
  const uint64_t memory = pages > 0 && page > 0 ? static_cast<uint64_t>(pages) * static_cast<uint64_t>(page) : 0;
  return bytes <= std::max(static_cast<uint64_t>(workers) * 16 * widest, memory / 16);
}

namespace {

template <class Visit>
void for_each_text_window(const SequenceData &text, const SeedShape &s, Visit visit) {
  for (int64_t c = 0; c < text.nbchunks; c++) {
    const int64_t offset = text.chunkstart[c];
    for_each_window<false>(text.data + offset, text.chunksize[c], s,
                           [&](int64_t p, uint64_t k) { visit(offset + p, k); });
  }
}

// A query chunk reads the text index at random over megabytes: from 2 MiB
// on it is aligned to huge pages and, where the system offers them, backed
// by them. Null when refused: the scan then reads the text itself, no need
// to end the run. Released with free().
void *text_index_alloc(size_t bytes) {
  const size_t huge = size_t(1) << 21;
  void *p = nullptr;
  if (posix_memalign(&p, bytes >= huge ? huge : 64, bytes ? bytes : 1) != 0) return nullptr;
#ifdef MADV_HUGEPAGE
  if (bytes >= huge) madvise(p, bytes, MADV_HUGEPAGE);
#endif
  return p;
}

bool index_text_direct(const SequenceData &text, const SeedShape &s, TextIndex *index, int64_t i) {
  const uint64_t V = static_cast<uint64_t>(1) << s.bitweight;
  uint32_t *start = index->start[i] = static_cast<uint32_t *>(text_index_alloc((V + 1) * sizeof(uint32_t)));
  uint32_t *pos = index->pos[i] = static_cast<uint32_t *>(text_index_alloc(static_cast<size_t>(text.size) * sizeof(uint32_t) + 1));
  if (!start || !pos) return false;
  memset(start, 0, (V + 1) * sizeof(uint32_t));
  for_each_text_window(text, s, [&](int64_t, uint64_t k) { start[k + 1]++; });
  for (uint64_t k = 0; k < V; k++) start[k + 1] += start[k];
  for_each_text_window(text, s, [&](int64_t p, uint64_t k) { pos[start[k]++] = static_cast<uint32_t>(p); });
  // The fill moved every start to the next key's: shift them back.
  for (uint64_t k = V; k > 0; k--) start[k] = start[k - 1];
  start[0] = 0;
  return true;
}

// The windows placed by slot, positions increasing, each slot sorted by key
// as in the query's sorted layout; the runs of one key are its buckets.
bool index_text_sorted(const SequenceData &text, const SeedShape &s, TextIndex *index, int64_t i) {
  const int64_t bits = sorted_slot_bits(text.size, s.bitweight), shift = s.bitweight - bits;
  const int64_t slots = int64_t(1) << bits;
  const size_t n = static_cast<size_t>(text.size) + 1;
  index->slot_shift[i] = shift;
  uint32_t *slot = index->slot[i] = static_cast<uint32_t *>(calloc(static_cast<size_t>(slots) + 1, sizeof(uint32_t)));
  uint64_t *key = index->key[i] = static_cast<uint64_t *>(text_index_alloc(n * sizeof(uint64_t)));
  uint32_t *start = index->start[i] = static_cast<uint32_t *>(text_index_alloc((n + 1) * sizeof(uint32_t)));
  uint32_t *pos = index->pos[i] = static_cast<uint32_t *>(text_index_alloc(n * sizeof(uint32_t)));
  if (!slot || !key || !start || !pos) return false;
  for_each_text_window(text, s, [&](int64_t, uint64_t k) { slot[(k >> shift) + 1]++; });
  for (int64_t u = 0; u < slots; u++) slot[u + 1] += slot[u];
  for_each_text_window(text, s, [&](int64_t p, uint64_t k) {
    const uint32_t at = slot[k >> shift]++;
    key[at] = k;
    pos[at] = static_cast<uint32_t>(p);
  });
  std::vector<std::pair<uint64_t, uint32_t>> spare;
  for (int64_t u = 0, a = 0; u < slots; a = slot[u++]) sort_slot(key, pos, a, slot[u], spare);
  const int64_t windows = slot[slots - 1];
  int64_t keys = 0;
  for (int64_t a = 0, b; a < windows; a = b) {
    for (b = a + 1; b < windows && key[b] == key[a];) b++;
    key[keys] = key[a];
    start[keys++] = static_cast<uint32_t>(a);
  }
  start[keys] = static_cast<uint32_t>(windows);
  for (int64_t u = 0, b = 0; u <= slots; u++) {
    while (b < keys && static_cast<int64_t>(key[b] >> shift) < u) b++;
    slot[u] = static_cast<uint32_t>(b);
  }
  return true;
}

}  // namespace

TextIndex create_text_index(const SequenceData &text) {
  TextIndex index{};
  for (int64_t i = 0; i < gp_motif.count; i++) {
    const SeedShape s = make_seed_shape(gp_motif.entry[i]);
    index.seeds = i + 1;
    if (!(direct_layout(s.bitweight) ? index_text_direct(text, s, &index, i) : index_text_sorted(text, s, &index, i))) {
      free_text_index(&index);
      return index;
    }
  }
  return index;
}

void free_text_index(TextIndex *index) {
  for (int64_t i = 0; i < index->seeds; i++) {
    free(index->start[i]);
    free(index->pos[i]);
    free(index->slot[i]);
    free(index->key[i]);
  }
  *index = TextIndex{};
}

// ---- keys counted over the text --------------------------------------------

namespace {

// Keys of up to 24 bits are counted exactly in a direct table. Wider ones go
// to 2^24 buckets by a multiplicative hash: a bucket counts all its keys, so
// a key whose bucket is within the cap is within it too, and only the keys
// of the buckets over it are then counted one by one.
enum : int { COUNT_TABLE_BITS = 24 };

inline uint64_t hash_bucket(uint64_t k, int bits) { return (k * UINT64_C(0x9E3779B97F4A7C15)) >> (64 - bits); }

template <class Visit>
void for_each_text_key(const SequenceData &text, const SeedShape &s, Visit visit) {
  for (int64_t c = 0; c < text.nbchunks; c++)
    for_each_window<false>(text.data + text.chunkstart[c], text.chunksize[c], s,
                           [&](int64_t, uint64_t k) { visit(k); });
}

// The chance that two windows of a random text of the text's base
// composition share a key: per '#' the sum of the squared base shares, per
// '@' that of the purine and pyrimidine shares.
double key_match_chance(const SequenceData &text, const Motif &motif) {
  double share[4], total = 0;
  for (int b = 0; b < 4; b++) total += static_cast<double>(text.base_counts[b]);
  for (int b = 0; b < 4; b++) share[b] = total > 0 ? text.base_counts[b] / total : 0.25;
  const double same = share[0] * share[0] + share[1] * share[1] + share[2] * share[2] + share[3] * share[3];
  const double purine = share[0] + share[2], pyrimidine = share[1] + share[3];
  double chance = 1;
  for (const char *c = motif.pattern ? motif.pattern : ""; *c; c++)
    chance *= *c == '#' ? same : *c == '@' ? purine * purine + pyrimidine * pyrimidine : 1;
  return chance;
}

void count_seed(const SequenceData &text, int64_t seed_index, int64_t cap, SeedKeyCounts *out) {
  const SeedShape s = make_seed_shape(gp_motif.entry[seed_index]);
  // No more buckets than about twice the text's windows: a short text takes a short table.
  const int text_bits = 64 - __builtin_clzll(static_cast<uint64_t>(text.size) | 1) + 1;
  const int bits = static_cast<int>(std::min<int64_t>({s.bitweight, COUNT_TABLE_BITS, std::max(10, text_bits)}));
  const bool direct = bits == s.bitweight;
  std::vector<uint32_t> table(size_t(1) << bits, 0);
  int64_t windows = 0;
  for_each_text_key(text, s, [&](uint64_t k) {
    uint32_t &c = table[direct ? k : hash_bucket(k, bits)];
    c += c != UINT32_MAX;
    windows++;
  });
  double square_sum = 0;
  for (uint32_t c : table) square_sum += static_cast<double>(c) * c;
  const double buckets = static_cast<double>(table.size());
  const double chance = key_match_chance(text, gp_motif.entry[seed_index]);
  out->windows = windows;
  out->random_mean = windows * chance;
  // Hashed buckets add the pairs of different keys that share one, about windows^2 / buckets.
  const double pairs = static_cast<double>(windows) * windows;
  out->square_sum = direct ? square_sum : std::max<double>(windows, square_sum - pairs / buckets);
  out->random_square_sum = pairs * chance + windows;
  out->cap = cap == KEY_CAP_AUTO ? auto_key_cap(*out) : cap;
  if (out->cap <= 0) return;
  const uint64_t limit = static_cast<uint64_t>(out->cap);
  if (direct) {
    for (uint64_t k = 0; k < table.size(); k++)
      if (table[k] > limit) {
        out->capped.push_back(k);
        out->capped_count.push_back(table[k]);
      }
    return;
  }
  std::unordered_map<uint64_t, uint64_t> exact;
  for_each_text_key(text, s, [&](uint64_t k) {
    if (table[hash_bucket(k, bits)] > limit) exact[k]++;
  });
  for (const auto &e : exact)
    if (e.second > limit) out->capped.push_back(e.first);
  std::sort(out->capped.begin(), out->capped.end());
  for (uint64_t k : out->capped) out->capped_count.push_back(exact[k]);
}

}  // namespace

// A random text of the text's composition counts a window's key about
// random_mean times, give or take its square root: eight times that (plus
// one) comes from copies of one word. The floor keeps the copies of repeat
// families under it, so that each copy still finds its own counterpart:
// on the generated repeat-rich genomes a cap of 256 lost 0.2 % of the
// sensitivity, 512 nothing. Counts taken from the text's own mean would
// follow the repeats themselves: a text made of one tandem repeat would
// cap nothing.
int64_t auto_key_cap(const SeedKeyCounts &counts) {
  enum : int64_t { AUTO_FLOOR = 512, AUTO_FACTOR = 8 };
  return std::max<int64_t>(AUTO_FLOOR, static_cast<int64_t>(std::ceil(AUTO_FACTOR * (counts.random_mean + 1))));
}

KeyCap count_text_keys(const SequenceData &text, int64_t cap, int64_t threads) {
  KeyCap counts;
  counts.seeds = gp_motif.count;
  const int64_t at_once = std::max<int64_t>(1, std::min<int64_t>(threads, counts.seeds));
  for (int64_t i = 0; i < counts.seeds; i += at_once) {
    std::vector<std::thread> running;
    for (int64_t j = i; j < std::min(counts.seeds, i + at_once); j++)
      running.emplace_back(count_seed, std::cref(text), j, cap, &counts.seed[j]);
    for (std::thread &t : running) t.join();
  }
  return counts;
}

bool key_flood(const KeyCap &counts, double *hits) {
  double found = 0, random = 0;
  for (int64_t i = 0; i < counts.seeds; i++) {
    found += counts.seed[i].square_sum;
    random += counts.seed[i].random_square_sum;
  }
  *hits = found;
  return found - random > FLOOD_HITS && found > FLOOD_RATIO * random;
}

KeyList CreateKeyList(const uint8_t *sequence, int64_t n, int64_t seed_index, feature *f) {
  KeyList keys{};
  index_keys(&keys, sequence, n, seed_index, f, false, KeyLayout::DIRECT);
  // Keys that are not present start where the next present key starts.
  int64_t next_start = keys.total;
  for (uint64_t k = keys.V; k-- > 0;) {
    if (key_present(keys, k))
      next_start = bucket_start(keys, k);
    else if (keys.first)
      keys.first[k] = static_cast<uint32_t>(next_start);
    else
      keys.first_wide[k] = next_start;
  }
  return keys;
}

void free_key_list(KeyList *keys) {
  free(keys->first);
  free(keys->first_wide);
  free(keys->listcompress);
  free(keys->listcompress_wide);
  free(keys->present);
  free(keys->excluded);
  free(keys->slot);
  free(keys->key);
  *keys = KeyList{};
}
