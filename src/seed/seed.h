// seed.h -- the seed table and the records of the scan.
//
// A seed hit is identified on each sequence by its hit end: the position just
// after the last character of its window. During the scan a diagonal is
// text position + diagonal offset - query position. Tuples are gap-free runs
// on one diagonal; a tuple list is a candidate alignment, turned into MA
// records (seed/ma.h) by assembly. Scan tuples and tuple lists come from the
// worker's pool and belong to their list; CreateMA gives an MA its own copies
// of a run of them, which the MA then owns.
#pragma once

#include <cstdint>

#include "seed/ma.h"

struct feature;

// ---- seed table ---------------------------------------------------------

enum { MAX_SEEDS = 32 };

struct Motif {
  char *pattern = nullptr; // only '#', '@' and '-'
  int64_t span = 0;        // characters of the pattern
  int64_t bitweight = 0;   // 2 per '#', 1 per '@'
};

struct MotifTable {
  Motif entry[MAX_SEEDS];
  int64_t count = 0;
  int64_t min_span = 0;
};

extern MotifTable gp_motif;

// Installs the two default seeds, already measured and ordered.
void set_default_seeds();
// Replaces the table from a -p argument; null when it is taken. A refused
// argument gives the end of the option error's message, whose first pieces
// are " pattern \"" and the argument, and leaves the table holding the
// seeds read before the fault, unmeasured (the usage text of the error
// shows them); the run ends there.
const char *set_seeds_from_option(const char *argument);
// Measures span and bitweight, rewrites jokers to '-', sorts by span.
void finalise_seeds();

// ---- records ------------------------------------------------------------

// A list made by the scan starts with a tuple: it is kept in the list's
// own record, one cache line with it, so that a list and its first tuple
// are taken, tested and assembled with one line instead of two or three.
// The record keeps that tuple's index for its whole life; the tuple is
// released with the list, never on its own.
struct alignas(64) tuple_list {
  tuple_list *next;
  tuple *tuples; // none for the head node
  int64_t serial = 0; // the list's number among those its worker made
  tuple first{};
};


// A worker's scan tuples and tuple lists, kept for its whole run: blocks
// that only grow, and stacks of the records released since. A scan
// tuple is named by a 32-bit index, so that the per-diagonal tables can
// hold it in 4 bytes: block * POOL_BLOCK + place, or for the tuple in a
// list's record IN_LIST + the list's block * POOL_BLOCK + place.
enum : int64_t { POOL_BLOCK = 4096, POOL_MAX_BLOCKS = (int64_t(1) << 31) / POOL_BLOCK };
enum : uint32_t { IN_LIST = uint32_t(1) << 31 };

// Released records, taken again last in first out. Kept apart from the
// records, not chained through them: a released record is long out of the
// cache, and a chain would make each take wait for the one before. Tuples
// are kept by index, so that taking one reads nothing of it.
template <class E>
struct record_stack {
  E *items;
  int64_t count, room;
};

struct record_pool {
  tuple **tuple_blocks;
  int64_t tuple_block_count, tuple_block_room;
  int64_t tuples_made; // indices handed out so far, free ones included
  record_stack<uint32_t> free_tuples;
  tuple_list **list_blocks;
  int64_t list_block_count, list_block_room;
  int64_t lists_made;
  int64_t list_serials; // lists made over the record's life
  record_stack<tuple_list *> free_lists;
  // The blocks of both kinds are carved from these.
  char **arenas;
  int64_t arena_count, arena_room, arena_left;
};

// Puts a released record on top of the stack (it grows when full).
void push_released(record_stack<uint32_t> *stack, uint32_t tuple_index);
void push_released(record_stack<tuple_list *> *stack, tuple_list *l);

inline tuple *pool_tuple(const record_pool &pool, uint32_t index) {
  if (index & IN_LIST) {
    const uint32_t i = index & ~IN_LIST;
    return &pool.list_blocks[i / POOL_BLOCK][i % POOL_BLOCK].first;
  }
  return pool.tuple_blocks[index / POOL_BLOCK] + index % POOL_BLOCK;
}

// Returns every block of the pool; none of its records may be in use.
void release_pool(record_pool *pool);

// The scan's scratch memory in a worker record, made and released here: the
// query index (key lists) and the tuple pool; the diagonal tables grow on
// first use (chain.h) and are returned by the release.
void init_scan_scratch(feature *f);
void release_scan_scratch(feature *f);

// A scan tuple from f's pool, released by DropTupleRun or DeleteTupleList.
tuple *CreateTuple(feature *f, int64_t pos, int64_t diag, int64_t size);
// A tuple list from f's pool. `array` names the allocation in the failure
// message ("tl" for the head node).
tuple_list *CreateTupleList(feature *f, const char *array = "_tl_tmp");
// A tuple list from f's pool holding one tuple, the one in its record.
tuple_list *CreateListWithTuple(feature *f, int64_t pos, int64_t diag, int64_t size);
// Hands the run first..last of `list` (previous: the tuple before first, or
// none when first heads the list) to a new MA appended to f's MA list. The
// MA gets tuples of its own with the same values; the scan tuples go back
// to the pool.
MA *CreateMA(int64_t query_start, int64_t text_start, int64_t query_end, int64_t text_end, tuple_list *list,
             tuple *previous, tuple *first, tuple *last, int64_t score, feature *f);
// Unlinks the run first..last the same way and releases its tuples.
void DropTupleRun(tuple_list *list, tuple *previous, tuple *first, tuple *last, feature *f);
// Removes the list after `previous_node` from f's chain, releasing it and its tuples.
void DeleteTupleList(feature *f, tuple_list *previous_node);
// Releases the head node of f's chain.
void release_tuple_list(feature *f, tuple_list *list);
