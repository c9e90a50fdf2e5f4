// feature.h -- the per-worker record. Each worker thread owns one record,
// allocated once by the scheduler (run/) and passed in to every stage, and
// scans one piece of the search (a query chunk on one strand, against a
// range of text chunks) at a time with it; nothing in it is shared. The main
// thread has one more for the stages after the scan, and the scheduler keeps
// four (two pairs: forward, reverse) as the per-strand totals the reports
// print: the counters and processor times of every piece committed for the
// strand, and the strand's -O counts. The scratch memory of a stage is
// reached from here but made and released by the stage's own folder.
#pragma once

#include <pthread.h>

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <string>
#include <utility>
#include <vector>

struct tuple;
struct tuple_list;
struct MA;
struct search_unit;
struct KeyList;
struct SharedKeys;
struct TextIndex;
struct KeyCap;
struct GatheredHits;
struct assembly_stream;
struct record_pool;
struct grouping_state;
struct Scoring;
struct feature;

// Side output kept back, in order: stream and text.
using held_text = std::vector<std::pair<FILE *, std::string>>;

enum : int64_t { BUFFER01_CELLS = 0x400000 + 1 };

// What piece of the search a record works on: a query chunk on one strand
// (set by the scheduler), and where the scan is on it. An assembly helper
// takes a copy of it with each batch it assembles.
struct piece_context {
  const uint8_t *query;   // first code of the query chunk (data or data_rev)
  int64_t query_length;
  int64_t reverse;        // 0 forward strand, 1 reverse complement
  int64_t diagonal_offset;
  int64_t min_score;      // score threshold of the current chunk
  int64_t text_chunk;
  int64_t chunk_index;    // 0-based query chunk in the first file
};

// The work counters and processor times of a record: those of a piece, or
// the totals of a strand. They only add up (add_counts).
struct work_counts {
  int64_t nb_keys_removed;
  int64_t nb_keys_capped, nb_hits_capped; // query keys over the text's cap, and their hits
  int64_t nb_single_hits;
  int64_t nb_single_hit_tests, nb_single_hit_exts;
  int64_t nb_align_tested;
  int64_t nb_chains_built;
  int64_t nb_align_detected;
  int64_t nb_grouping_tests, nb_align_postpros, nb_align_linked;
  int64_t nb_text_rescanned; // text windows scanned again by pieces of a text chunk (warm-up, void pieces)
  clock_t cpu_preproc, cpu_chain, cpu_align, cpu_postpro;
};

inline void add_counts(work_counts *to, const work_counts &c) {
  to->nb_keys_removed += c.nb_keys_removed;
  to->nb_keys_capped += c.nb_keys_capped;
  to->nb_hits_capped += c.nb_hits_capped;
  to->nb_single_hits += c.nb_single_hits;
  to->nb_single_hit_tests += c.nb_single_hit_tests;
  to->nb_single_hit_exts += c.nb_single_hit_exts;
  to->nb_align_tested += c.nb_align_tested;
  to->nb_chains_built += c.nb_chains_built;
  to->nb_align_detected += c.nb_align_detected;
  to->nb_grouping_tests += c.nb_grouping_tests;
  to->nb_align_postpros += c.nb_align_postpros;
  to->nb_align_linked += c.nb_align_linked;
  to->nb_text_rescanned += c.nb_text_rescanned;
  to->cpu_preproc += c.cpu_preproc;
  to->cpu_chain += c.cpu_chain;
  to->cpu_align += c.cpu_align;
  to->cpu_postpro += c.cpu_postpro;
}

// The pool indices of the tuples that linked slots name, by slot, where
// the tables are too large for an index per slot: an open hash table
// (seed/chain.cpp), as only the slots of open tuples are linked.
struct diagonal_links {
  struct entry {
    uint32_t slot_1; // slot + 1; 0: a free entry
    uint32_t index;
  };
  entry *entries;
  int64_t mask;  // entries - 1, a power of two less one (0: none allocated)
  int64_t count; // entries in use
};

// The scan's scratch (seed/), made and released there. Per diagonal,
// direct-mapped by diagonal AND diagonal_mask (layout in seed/chain.h): the
// text hit end of the last hit and whether a tuple that hit made is linked
// there, with the pool index of that tuple, per slot or, for large tables,
// in `slot_links`. A list
// handed over to assembly has its tuples' links cleared first, so the scan
// never follows one to a released tuple. Kept for the worker's whole run
// and left empty between calls.
struct scan_scratch {
  tuple_list *tuple_head, *tuple_tail; // the chain of tuple lists
  int64_t diagonal_mask;
  void *last_tuple_pos_with_diag;      // 16-, 32- or 64-bit words
  uint32_t *last_tuple_ptr_with_diag;  // pool indices, or none: slot_links
  diagonal_links slot_links;           // pool index of every linked slot of large tables
  int64_t diagonal_word_bytes, diagonal_index_slots; // allocated
  int64_t diagonal_word_size;          // bytes of a word of last_tuple_pos_with_diag: 2, 4 or 8
  int64_t *last_chunk_diag_used;       // DIAG_RECORD entries
  record_pool *pool;                   // scan tuples and tuple lists (seed/seed.h)
  KeyList *key_lists; // the query index, one per seed (seed/keylist.h), rebuilt in place for every chunk
  SharedKeys *shared_keys; // the query index shared by the pieces of the unit scanned, or none: key_lists
  const TextIndex *text_index; // index of the second file shared by the workers, or none
  const KeyCap *key_cap;       // keys counted over the second file, or none: no cap
  GatheredHits *gathered;      // room of the hits taken from text_index, kept from chunk to chunk, or none
};

// The extension's scratch (extend/), made and released there.
struct extension_scratch {
  int64_t *buffer01;      // work rows of the extension kernels
  int64_t *own_counts;    // the record's own MAcount array
};

// The filter's scratch (align/): trinucleotide histograms of one alignment.
struct filter_scratch {
  int64_t trinucleotide_hits[3][64];
  int64_t **trinucleotide_pairs; // 64 x 64
  // Bit j of word i: pairs[i][j] may be counted. An alignment touches a few
  // hundred of the 4096 cells, so only those are read and cleared.
  uint64_t trinucleotide_pair_rows[64];
};

// What the scheduler (run/) decides for a worker while a stage runs: where
// its side output goes and what the -O limit does with its candidates. The
// stages call it through the functions below and never reach run/ itself.
struct worker_policy {
  // Where f's side output is kept now, or none: it is written at once.
  held_text *(*hold)(feature *f);
  // Counts a candidate of total score t in f->MAcount; may raise
  // f->piece.min_score.
  void (*count_candidate)(feature *f, int64_t t);
  // Whether f's threshold stays as it is even if `reserve` more candidates,
  // still to be assembled, land in any one class.
  bool (*threshold_holds)(const feature *f, int64_t reserve);
};

// The scheduler's links (run/): none outside the scheduler.
struct scheduler_links {
  pthread_t thread;
  const worker_policy *policy; // the scheduler's rules, or none (a record of a test)
  search_unit *unit;      // the piece being scanned
  assembly_stream *assembly; // helpers assembling the scan's finished lists, or none
  held_text *held;        // while set, side output is kept here and the -O step never raises
};

struct feature {
  piece_context piece;
  const Scoring *scoring; // what the stages score with: the run's record (base/scoring.h)
  // Its matrix in bytes (Scoring::byte_scores), or null when an entry does
  // not fit: the band kernels then take their 64-bit path.
  const int8_t (*byte_scores)[32][32];
  int64_t dots_printed;
  int64_t *MAcount;       // alignment candidates per score bit length (-O): the piece's or the strand's
  MA *ma_head, *ma_tail;
  clock_t clock_mark;
  work_counts work;
  scan_scratch scan;
  extension_scratch extension;
  filter_scratch filter;
  grouping_state *grouping; // window queue and diagonal tree of the grouping pass (group/state.h)
  scheduler_links links;
};

// The side output of a worker (progress dots, warnings, tuple lines):
// printf to stream, now or kept where the policy says, to be written in the
// order of one thread; flushes all streams when written. Without a record,
// or a policy, written at once.
void worker_printf(feature *f, FILE *stream, const char *format, ...) __attribute__((format(printf, 3, 4)));

// The bit-length class of a candidate's total score t in the -O counts, and
// the top score of class i.
inline int score_class(int64_t t) { return t > 0 ? 64 - __builtin_clzll(static_cast<uint64_t>(t)) : 0; }
// Computed unsigned so that the class 2^62 .. 2^63 - 1 tops at INT64_MAX.
inline int64_t class_top(int i) { return static_cast<int64_t>((UINT64_C(1) << i) - 1); }

// The -O step for a candidate of total score t. Without a policy it is only
// counted.
inline void count_candidate(feature *f, int64_t t) {
  if (f->links.policy)
    f->links.policy->count_candidate(f, t);
  else
    f->MAcount[score_class(t)] += 1;
}

// Slot of diagonal d in the per-diagonal scan tables.
inline int64_t diag_slot(const feature *f, int64_t d) { return d & f->scan.diagonal_mask; }

// Processor time of the calling thread, in clock() ticks. The two workers run
// at once, so a process-wide clock would charge each with the other's work.
inline clock_t worker_clock() {
  timespec t;
  if (clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t) != 0) return clock();
  return static_cast<clock_t>(t.tv_sec * CLOCKS_PER_SEC + t.tv_nsec / (1000000000 / CLOCKS_PER_SEC));
}

// Adds the processor time since the last mark to `phase` and moves the mark.
inline void charge_clock(feature *f, clock_t *phase) {
  clock_t now = worker_clock();
  *phase += now - f->clock_mark;
  f->clock_mark = now;
}
