// keylist.h -- seed keys of sequence windows, the per-seed key index of a
// query chunk, and the index of a text that many query chunks scan.
//
// A window at position p covers the `span` codes p .. p + span - 1 and is
// recorded by its hit end p + span. Its key has `bitweight` bits built from the
// non-joker positions in pattern order, the first one in the most significant
// bits: '#' gives the 2-bit code_key of the base, '@' only its low bit
// (purine 0, pyrimidine 1), a joker nothing. A window holding any code with
// code_excluded set, at a joker position too, has no key.
//
// Key list of one seed over a sequence (owned by the caller, free_key_list):
// the buckets are reached through a bucket number b that find_bucket gives
// for a key with hits,
//   first[b] .. first[b + 1] - 1   indices in listcompress of the hit ends of the key
//   listcompress                   hit ends grouped by increasing key, increasing within a key
// and total is the number of hit ends kept. The hit ends take 32 bits while
// the sequence is shorter than 2^32, which halves the bucket reads of the
// scan; a longer one keeps them in 64 bits (listcompress_wide) and leaves
// listcompress null. Keys of one- and two-letter words and over-represented
// keys have empty buckets.
//
// Two layouts hold the same buckets in the same order, so which one a seed
// takes never changes a hit or its order:
// - direct (seeds of up to DIRECT_KEY_BITS bits): b is the key itself; first
//   has V + 1 entries (V = 2^bitweight, first[V] == total) and two V-bit tables
//   say which keys have hits and which are low-complexity. A counting sort:
//   one pass counts the keys, a walk over the present keys lays the buckets
//   out, a second pass places the hit ends; O(n) plus O(V / 64). At 24 bits
//   the tables take 71 MB, and a lookup is one bit and one first[] read.
// - sorted (wider seeds): b is the rank of the key among the keys with hits.
//   key[b] is that key, first[b] its bucket (first[keys] == total), and
//   slot[t] .. slot[t + 1] - 1 the ranks of the keys whose top bits are t
//   (key >> slot_shift). The slots are about a quarter as many as the
//   windows, so a slot holds a few keys and the whole index about 18 bytes
//   per window whatever the weight: a seed of 14 '#' over 4.6 Mbp takes
//   85 MB instead of 1.1 GB. The build sorts the windows by slot (a
//   counting sort, positions increasing) and each slot stably by key, so
//   the hit ends of a key come out increasing, as in the direct layout;
//   trimming and the cap see the same counts and remove the same keys.
// At 24 bits and less the direct table is the smaller one for any sequence
// of a few megabases and its lookup the cheaper, so it is kept there.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

#include "seed/seed.h"
#include "sequence/sequence.h"

// Keys are held in 64-bit words and indexed as signed offsets; 2^62 keys is
// already far beyond any allocatable key space.
enum : int64_t { MAX_KEY_BITS = 62 };

struct SeedShape {
  int64_t span = 0;
  int64_t bitweight = 0;
  int64_t m = 0;                     // non-joker positions (each gives 1 or 2 bits)
  int64_t offset[MAX_KEY_BITS] = {}; // their offsets in the window, in pattern order
  uint8_t mask[MAX_KEY_BITS] = {};   // 3 for '#', 1 for '@': applied to code_key
  uint8_t shift[MAX_KEY_BITS] = {};  // where the position's bits land in the key
};

// Shape of a seed measured from its pattern (any character but '#' and '@' is
// a joker). Ends the run like check_seed_weights for a pattern over 62 bits.
SeedShape make_seed_shape(const Motif &motif);

// Seeds of up to this many key bits take the direct layout, wider ones the sorted one.
enum : int64_t { DIRECT_KEY_BITS = 24 };
// Bytes per indexed window of the sorted layout at most (slot, key, first, hit end).
enum : int64_t { SORTED_BYTES_PER_WINDOW = 2 + 8 + 8 + 4 };

// Refuses, with exit status 1, a seed table holding a seed whose key does not
// fit the key width, or whose direct key tables (8 * 2^bitweight bytes per
// seed and per searched strand) would not fit the physical memory. Called
// once the options are parsed, before any loading.
void check_seed_weights();
// Refuses the same way the sorted indexes of the seeds over DIRECT_KEY_BITS
// (SORTED_BYTES_PER_WINDOW per window, per seed and searched strand) of a
// query chunk of `longest_chunk` codes, with the direct tables beside them,
// when they would not fit the physical memory. Called once the first file is
// loaded.
void check_key_index_memory(int64_t longest_chunk);

// Key of a window known to hold no excluded code. The positions are read
// independently of each other so the loads and shifts can overlap.
inline uint64_t seed_key_unchecked(const uint8_t *window, const SeedShape &s) {
  uint64_t key = 0;
  for (int64_t i = 0; i < s.m; i++)
    key |= static_cast<uint64_t>(code_key[window[s.offset[i]]] & s.mask[i]) << s.shift[i];
  return key;
}

// Key of the window starting at `window`; false when one of its `span` codes is excluded.
inline bool seed_window_key(const uint8_t *window, const SeedShape &s, uint64_t *key) {
  uint8_t excluded = 0;
  for (int64_t j = 0; j < s.span; j++) excluded |= code_excluded[window[j]];
  if (excluded) return false;
  *key = seed_key_unchecked(window, s);
  return true;
}

// Smallest j in [from, n) whose code is excluded, n if none. A scan keeps
// `next = next_excluded(seq, p, n)` refreshed whenever p passes it; the window
// at p of any seed is then clean exactly when p + span <= next, which costs
// O(n) over the whole sequence for all seeds together.
inline int64_t next_excluded(const uint8_t *seq, int64_t from, int64_t n) {
  while (from < n && !code_excluded[seq[from]]) from++;
  return from;
}

// Keys from a rolling word of 2-bit key codes: the newest code in the low
// bits, so a window of `word_span` codes starting at q holds the code at
// offset o in bits 2 (word_span - 1 - o). A run of consecutive '#' positions
// is one shift and mask; an '@' takes the low bit of its code.
enum : int64_t { MAX_WORD_SPAN = 32 };

struct WordKey {
  int64_t runs = 0;
  uint8_t word_shift[MAX_KEY_BITS] = {};
  uint8_t key_shift[MAX_KEY_BITS] = {};
  uint64_t mask[MAX_KEY_BITS] = {};
};

// Extraction for windows read from a word of `word_span` codes, span <= word_span <= 32.
WordKey make_word_key(const SeedShape &s, int64_t word_span);

inline uint64_t word_key(uint64_t word, const WordKey &w) {
  uint64_t key = 0;
  for (int64_t r = 0; r < w.runs; r++) key |= ((word >> w.word_shift[r]) & w.mask[r]) << w.key_shift[r];
  return key;
}

// The same key by one bit extraction: a seed's key bits are those of its
// positions' codes in window order, and the rolling word holds the window
// in that order too, so the key is the word's bits under key_bits(), packed
// (BMI2's pext). word_key_extract takes the instruction when `bmi2` (the
// processor has it, extract_instruction()) and a bit loop otherwise.
uint64_t key_bits(const SeedShape &s, int64_t word_span);
bool extract_instruction();
inline uint64_t word_key_extract(uint64_t word, uint64_t bits, bool bmi2) {
#if defined(__x86_64__)
  if (bmi2) {
    // As an instruction, not an intrinsic: the scan loop it sits in is
    // compiled for every processor and takes this path only on those that
    // have it.
    uint64_t key;
    asm("pextq %2, %1, %0" : "=r"(key) : "r"(word), "rm"(bits));
    return key;
  }
#else
  (void)bmi2;
#endif
  uint64_t key = 0;
  for (uint64_t out = 1; bits; bits &= bits - 1, out <<= 1)
    if (word & bits & (~bits + 1)) key |= out;
  return key;
}

// The index proper is first and listcompress (and slot and key in the sorted
// layout); the bit tables and the spare room of the arrays let the next query
// chunk reuse them.
struct KeyList {
  // The bucket bounds are 32-bit beside 32-bit hit ends, which halves the
  // table the scan reads at random for every window and seed.
  uint32_t *first;            // direct: V + 1 entries; sorted: keys + 1 entries; null with first_wide
  int64_t *first_wide;        // the same beside listcompress_wide, else null
  int64_t first_capacity;     // entries allocated to the one in use
  uint32_t *listcompress;     // total + 1 entries allocated at least, or null
  int64_t *listcompress_wide; // the same for a sequence of 2^32 codes or more, else null
  int64_t total;
  uint64_t V;                 // 2^bitweight keys
  uint64_t *present;          // direct: V bits: keys whose bucket is not empty
  uint64_t *excluded;         // direct: V bits: low-complexity keys, fixed by the seed
  int64_t capacity;           // entries allocated to the list in use
  // The sorted layout (null slot: the direct one).
  int64_t *slot;              // slots + 1 entries: ranks of the keys of each slot
  uint64_t *key;              // the keys with hits, increasing
  int64_t keys;               // how many
  int64_t slot_shift;         // a key's slot is key >> slot_shift
  int64_t slot_capacity;      // entries allocated to slot
  int64_t key_capacity;       // entries allocated to key
  // Direct, nearly every key present: the build has written the bounds of
  // every key, first[k] == first[k + 1] for one not present, so a reader may
  // take bucket k of any key without the presence bit.
  bool all_bounds;
};

enum class KeyLayout { AUTO, DIRECT, SORTED }; // AUTO: by DIRECT_KEY_BITS

// The 64-bit hit ends are needed from this sequence length on.
enum : int64_t { WIDE_KEY_LIST_LENGTH = int64_t(1) << 32 };

// Sets *bucket to the bucket number of key k; false when its bucket is empty.
// A sorted slot holds a few keys on average: they are read in order.
inline bool find_bucket(const KeyList &keys, uint64_t k, uint64_t *bucket) {
  if (!keys.slot) {
    *bucket = k;
    return (keys.present[k >> 6] >> (k & 63)) & 1;
  }
  const int64_t *slot = keys.slot + (k >> keys.slot_shift);
  for (int64_t b = slot[0]; b < slot[1]; b++)
    if (keys.key[b] >= k) {
      *bucket = static_cast<uint64_t>(b);
      return keys.key[b] == k;
    }
  return false;
}

// first[b] of either width: the start of bucket b, and the end of bucket b - 1.
inline int64_t bucket_start(const KeyList &keys, uint64_t b) {
  return keys.first ? static_cast<int64_t>(keys.first[b]) : keys.first_wide[b];
}
inline const void *bucket_start_address(const KeyList &keys, uint64_t b) {
  return keys.first ? static_cast<const void *>(keys.first + b) : static_cast<const void *>(keys.first_wide + b);
}

inline bool key_present(const KeyList &keys, uint64_t k) {
  uint64_t bucket;
  return find_bucket(keys, k, &bucket);
}

// Calls visit(k, b) for every key k with hits in increasing order, b its
// bucket number; in the direct layout visit may take k out of `present`.
template <class Visit>
void for_each_present_key(const KeyList &keys, Visit visit) {
  if (keys.slot) {
    for (int64_t b = 0; b < keys.keys; b++) visit(keys.key[b], static_cast<uint64_t>(b));
    return;
  }
  for (uint64_t word = 0; word < (keys.V + 63) / 64; word++)
    for (uint64_t w = keys.present[word]; w; w &= w - 1) {
      const uint64_t k = word * 64 + static_cast<uint64_t>(__builtin_ctzll(w));
      visit(k, k);
    }
}

// Seed keys counted over the whole text, once per run (the second file, or
// the file itself in a one-file run), so that every query chunk, strand,
// thread count and split job sees the same counts. A key of seed i counted
// more than `cap` times gives no hits: index_keys leaves it out of every
// query index, on both strands, and the scan never meets it. Read-only
// once built; shared by all workers.
struct SeedKeyCounts {
  int64_t cap = 0;                     // largest count kept; 0 keeps every key
  std::vector<uint64_t> capped;        // keys counted over the cap, increasing
  std::vector<uint64_t> capped_count;  // their counts in the text
  int64_t windows = 0;                 // text windows with a key
  double random_mean = 0;              // the count of a window's key expected of a random text
  double square_sum = 0;               // sum of count^2: the hits of the text against itself, one strand
  double random_square_sum = 0;        // the same expected of a random text of as many windows
};

struct KeyCap {
  int64_t seeds = 0;
  SeedKeyCounts seed[MAX_SEEDS];
};

// The cap that --key-cap auto takes for one seed's counts.
int64_t auto_key_cap(const SeedKeyCounts &counts);
// Counts every seed's keys over the text's chunks, on up to `threads` threads, and
// lists the keys over `cap` (KEY_CAP_AUTO: each seed's auto_key_cap; 0: none,
// the counts only).
enum : int64_t { KEY_CAP_AUTO = -1 };
KeyCap count_text_keys(const SequenceData &text, int64_t cap, int64_t threads);
// Whether the counts show a search flooded by repeated keys: the text's
// windows meet each other more than FLOOD_RATIO times as often as those of a
// random text of its base composition would, and more than FLOOD_HITS times
// more. Bacterial genomes stay under 1.8 times and 10^8 more. `hits` is set
// to the estimate of the text against itself over every seed.
constexpr double FLOOD_RATIO = 2, FLOOD_HITS = 1e9;
bool key_flood(const KeyCap &counts, double *hits);

// Rebuilds `keys` (zero-initialised before its first use) as the index of
// seed `seed_index` of gp_motif over sequence[0 .. n - 1], reusing its arrays.
// Only the bucket numbers find_bucket gives have meaningful first[b] and
// first[b + 1], or every key's bucket when all_bounds is set; a key it does
// not find has an empty bucket. Adds the
// keys removed by trimming (-t, settings.trim) to f->work.nb_keys_removed, and
// those over the text's cap (f->scan.key_cap) to f->work.nb_keys_capped, with
// their query windows times text windows to f->work.nb_hits_capped.
// `wide` asks for the 64-bit hit ends whatever n is, `layout` a layout
// whatever the weight (a KeyList keeps the layout of its first build).
void index_keys(KeyList *keys, const uint8_t *sequence, int64_t n, int64_t seed_index, feature *f, bool wide = false,
                KeyLayout layout = KeyLayout::AUTO);

// The direct index in fresh arrays with first[k] .. first[k + 1] - 1 the
// bucket of every key k (free_key_list).
KeyList CreateKeyList(const uint8_t *sequence, int64_t n, int64_t seed_index, feature *f);
void free_key_list(KeyList *list);

// The query index of one chunk shared by the scans of its text ranges: the
// scans that ask while it is not built each build the seeds no other has
// taken, then wait for the rest and only read it. Trimming's removed keys
// and the capped ones are counted once, here, not in a worker.
struct SharedKeys {
  std::mutex mutex;
  std::condition_variable ready;
  int64_t taken = 0, built = 0; // seeds being built or built, seeds built
  int64_t keys_removed = 0, keys_capped = 0, hits_capped = 0;
  KeyList keys[MAX_SEEDS] = {};
};

// The index of sequence[0 .. n - 1] in `shared`, built by the first calls.
const KeyList *share_keys(SharedKeys *shared, const uint8_t *sequence, int64_t n, feature *f);
// Frees the index; `shared` can hold the next one.
void free_shared_keys(SharedKeys *shared);

// Index of a text that every query chunk scans again, so that a short query
// chunk can take its hits from it instead of reading every text window: for
// seed i, the windows lying inside one chunk of the text with key k start at
// the (whole-sequence) positions pos[i][start[i][t] .. start[i][t + 1] - 1],
// in increasing order, where t is the key's bucket number (text_bucket). The
// layouts are the query index's: a seed of up to DIRECT_KEY_BITS bits has t =
// k and V + 1 starts; a wider one has t = the rank of k among the text's
// keys, key[i][t] = k and slot[i][u] .. slot[i][u + 1] - 1 the ranks of the
// keys with top bits u (k >> slot_shift[i]), a quarter as many slots as
// windows: about 17 bytes per text window whatever the weight.
struct TextIndex {
  int64_t seeds;
  uint32_t *start[MAX_SEEDS]; // V + 1 entries, or keys + 1
  uint32_t *pos[MAX_SEEDS];
  uint32_t *slot[MAX_SEEDS];  // sorted layout, else null
  uint64_t *key[MAX_SEEDS];
  int64_t slot_shift[MAX_SEEDS];
};

// Sets *bucket to the bucket number of key k in seed i's text index; false
// when the text has no window with that key.
inline bool text_bucket(const TextIndex &index, int64_t i, uint64_t k, uint32_t *bucket) {
  if (!index.slot[i]) {
    *bucket = static_cast<uint32_t>(k);
    return true;
  }
  const uint32_t *slot = index.slot[i] + (k >> index.slot_shift[i]);
  for (uint32_t t = slot[0]; t < slot[1]; t++)
    if (index.key[i][t] >= k) {
      *bucket = t;
      return index.key[i][t] == k;
    }
  return false;
}

// Whether the index of `text` fits 32-bit positions and either the memory the
// direct query index build no longer takes from `workers` workers at once or
// a sixteenth of the physical memory.
bool text_index_fits(const SequenceData &text, int64_t workers);
// seeds is 0 when the memory is refused: the scan then reads the text itself.
TextIndex create_text_index(const SequenceData &text);
void free_text_index(TextIndex *index);
