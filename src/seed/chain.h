// chain.h -- the two-hit criterion and the chaining of seed hits into tuples
// and tuple lists, one hit at a time, and the per-diagonal tables it keeps.
//
// A hit is given by its text hit end Z, its query hit end h and the span of
// its seed; its diagonal is Z + diagonal offset - h. The per-diagonal tables
// of the feature record remember the last hit of every diagonal (slot =
// diagonal AND diagonal_mask); new tuple lists go to the tail of the
// worker's chain.
//
// Table layout. last_tuple_pos_with_diag holds one word per slot, of 16,
// 32 or 64 bits (diagonal_word_size): below the top bit, a code of the text
// hit end of the last hit, 0 for no hit; the top bit tells that the slot is
// linked to the tuple that hit made. Words of 32 and 64 bits hold the hit
// end + 1, 32 bits while every text chunk is shorter than 2^31 - 1. Words
// of 16 bits hold the hit end - word_base + 1 (ScanState): word_base moves
// up at every pass point to the oldest hit end that can still be recent
// (age_diagonal_words), and an older one becomes 0, which every reader
// takes exactly as it took the old value; so a slot's line holds twice the
// neighbours, and the words of a hit's probes lie in one line more often.
// They serve the scan of every window under the two-hit criterion while
// rho and the longest span keep the codes below 2^15; otherwise, and for
// the scan of gathered hits (too few to pay a sweep of the table at every
// pass point), the words are wider. The link's pool index is in
// last_tuple_ptr_with_diag[slot] or, for
// HASHED_LINK_SLOTS to HASHED_LINK_SLOTS_MAX slots, in the hash table
// f->scan.slot_links: only the slots of open tuples are linked, a few in a
// hundred or fewer, so large tables spare an index per slot (a scanning
// thread's 128 MiB for a 20 Mbp query chunk). Smaller tables keep the index
// per slot, which is faster: its store needs no lookup. The probes of one
// hit are neighbouring words, so they share one or two cache lines, and a
// hit that finds no partner writes only there. The tables belong to the
// worker: they grow to the largest mask it meets and are empty between
// calls.
#pragma once

#include <cstdint>
#include <vector>

struct feature;
struct tuple_list;
struct scan_snapshot;

enum ScanVariant { GENERAL, REVERSE_SINGLE, FORWARD_SINGLE };

// Diagonals touched in the current text chunk, so that only their slots are
// reset before the next chunk (all slots once the record overflows).
enum : int64_t { DIAG_RECORD = 65535, DIAG_RECORD_LIMIT = 65534 };

// Longest text chunk the 32-bit words hold.
enum : int64_t { NARROW_TEXT_LIMIT = (int64_t(1) << 31) - 2 };

// Largest rho + longest span the 16-bit words hold: the codes of one
// assembly period past the base (16384 positions) and of rho before the
// pass point stay within 15 bits.
enum : int64_t { SHORT_WORD_REACH = 16000 };

// Hits of the windows ahead of the scan, in scan order: their diagonals,
// and beside them the runs of hits that one bucket gave, with its text hit
// end Z (the query hit end of a hit is Z + diagonal offset - diag). Each
// hit processed starts the fetch of the probe lines of the hit HIT_AHEAD
// places behind it, so the fetches are spread evenly over the hits and
// arrive in time; the hits queued while fewer than that wait are fetched at
// once. The rings grow when a window brings more than they have room for.
struct QueuedBucket {
  int64_t text_end; // Z
  uint64_t count;   // hits of the bucket not processed yet
};

struct HitQueue {
  enum : uint64_t { HIT_AHEAD = 32, INITIAL_SIZE = 1024, INITIAL_BUCKETS = 256 };
  std::vector<int64_t> ring; // diagonals, a power of two entries
  uint64_t mask = 0;
  uint64_t head = 0, tail = 0; // counts of hits taken and queued
  std::vector<QueuedBucket> buckets; // a power of two entries
  uint64_t bucket_mask = 0;
  uint64_t bucket_head = 0, bucket_tail = 0;
  void clear() { head = tail = bucket_head = bucket_tail = 0; }
};

struct ScanState {
  ScanVariant variant;
  HitQueue *queue;     // null: no queue (hits taken one by one)
  feature *f;
  const uint8_t *query;
  int64_t query_length;
  const uint8_t *text; // current text chunk
  int64_t text_length;
  int64_t n;           // sequence length of the single-sequence variants
  int64_t p;           // current window start
  int64_t diag_fill;   // entries of f->scan.last_chunk_diag_used (general variant)
  int64_t word_base;   // hit end coded 1 in 16-bit words (0 in wider ones)
};

template <class W>
struct DiagonalWord {
  static constexpr W LINKED = W(1) << (8 * sizeof(W) - 1);
  static constexpr bool MOVING = sizeof(W) == 2; // coded from a moving base
  static int64_t end(W w, int64_t base) {
    const int64_t code = static_cast<int64_t>(static_cast<W>(w & ~LINKED));
    if (!MOVING) return code - 1;
    return code ? code - 1 + base : -1;
  }
  static W of(int64_t end, int64_t base) { return static_cast<W>(end + 1 - (MOVING ? base : 0)); }
};

enum : int64_t { HASHED_LINK_SLOTS = int64_t(1) << 24, HASHED_LINK_SLOTS_MAX = int64_t(1) << 31 };

// Bytes of a diagonal word for text chunks up to longest_text_chunk: 2
// when `moving` allows words coded from a moving base and the settings and
// seeds let them hold every code, else 4 or 8.
int64_t diagonal_word_size(int64_t longest_text_chunk, bool moving);
// Sets the mask for `bound` and makes the tables hold mask + 1 empty slots
// of word_size bytes (diagonal_word_size); with hashed_links_from slots
// or more the links are hashed.
void open_diagonal_tables(feature *f, int64_t bound, int64_t word_size,
                          int64_t hashed_links_from = HASHED_LINK_SLOTS);
// Sets the base of empty 16-bit words to the first window start `from` a
// scan stretch begins with.
void start_diagonal_words(ScanState &s, int64_t from);
// At the pass point t, after the hits of window t: moves the base of
// 16-bit words up to t + 1 - rho, the oldest hit end a later hit or
// snapshot can find recent, and empties the words of older ones.
void age_diagonal_words(ScanState &s, int64_t t);
// Ages n 16-bit words by `shift`: a code above it moves down by it, any
// other becomes 0, the link bits stay; in AVX2 where the processor has it.
void age_words(uint16_t *run, int64_t n, uint16_t shift);
// Its two paths (the second only where age_words_avx2_available()).
void age_words_sse2(uint16_t *run, int64_t n, uint16_t shift);
void age_words_avx2(uint16_t *run, int64_t n, uint16_t shift);
bool age_words_avx2_available();
// Empties the slots of the diagonals recorded in the chunk (general
// variant; all slots once the record overflowed), or all slots.
void reset_diagonal_tables(ScanState &s, bool all);
// Returns the tables to the system (the worker's end).
void release_diagonal_tables(feature *f);
// Starts fetching the slot of `diag`.
void prefetch_diagonal(const feature *f, int64_t diag);
// Detaches the list after `previous` from the worker's chain; returns it, alone.
tuple_list *detach_list(ScanState &s, tuple_list *previous);
// Makes the tables forget every tuple of the detached chain of lists, so
// that nothing of the scan points into them; adds their number to *tuples.
void forget_lists(ScanState &s, const tuple_list *lists, int64_t *tuples);

// The snapshot of the state after the pass at point q (scan.h), given the
// diagonals of the hits of windows q - rho - longest span .. q.
void take_snapshot(const ScanState &s, int64_t q, std::vector<int64_t> &recent_diagonals, scan_snapshot *out);

void process_hit(ScanState &s, int64_t Z, int64_t h, int64_t span);
// Starts fetching the lines the partner search of a hit on `diag` reads.
void prefetch_probes(const ScanState &s, int64_t diag);
// Queues the hits of one bucket of query hit ends (increasing) for text hit
// end Z, in order, as far as the variant allows; returns how many. W: the
// table word, uint16_t, uint32_t or uint64_t as f->scan.diagonal_word_size
// says; E: the key
// list's hit end, uint32_t or int64_t.
template <class W, class E>
int64_t queue_bucket(ScanState &s, const E *hits, int64_t count, int64_t Z);
// Processes the next `count` hits of the queue, those of the window at s.p.
template <class W>
void process_window(ScanState &s, int64_t count);

// A hit of the general variant with its window start, for hits taken in
// scan order from elsewhere than the queue: a run of them may cover many
// windows between two pass points, so that windows with one or two hits
// do not each pay the set-up of process_window.
struct WindowHit {
  int64_t diag;
  uint32_t query_end;
  uint32_t window; // window start in the text chunk
};
// Processes hits[0 .. count - 1] in order (s.p is left at the last one's
// window). W as for process_window, 32 or 64 bits.
template <class W>
void process_hits(ScanState &s, const WindowHit *hits, int64_t count);
