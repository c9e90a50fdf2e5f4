// sort.h -- sort criteria of -s and the merging of MA lists.
//
// Lists are ordered by decreasing key; the radix sort looks at the low 31
// bits of a key only. Chunk keys group the alignments of one chunk (or one
// chunk pair) so that grouped sorts move them as blocks.
#pragma once

#include <cstdint>

#include "base/settings.h"

struct MA;
struct feature;
struct search_inputs;

// A key reads the MA and, for some criteria, the inputs' chunk tables.
typedef int64_t (*ma_key_fn)(const MA *, const search_inputs &);

// Criterion keys, by the unit digit of -s (0..8).
extern const ma_key_fn sort_key_table[9];
// Chunk keys, by the tens digit of -s; none (null) for 0..3.
extern const ma_key_fn chunk_key_table[9];

// The keys of the run's -s.
inline ma_key_fn sort_key() { return sort_key_table[settings.sort_mode % 10]; }
inline ma_key_fn chunk_key() { return chunk_key_table[settings.chunk_mode]; }
// An MA's mutual information is read by its sort key alone (criterion 2).
inline bool sort_reads_mutual_information() { return settings.sort_mode % 10 == 2; }

// Stable radix partition of a list on key bits `bit` down to 0, by decreasing
// sort key; grouped, runs of equal chunk key move as blocks.
void SortMAList(MA **head, MA **tail, int64_t bit, bool grouped, const search_inputs &in);
// Sorts a worker's list (per text-chunk run when a chunk mode is set).
void SortFeatureMAs(feature *f, const search_inputs &in);
// Merges the two sorted strand lists of a query chunk into one list.
void MergeStrand_MALists(feature *forward, feature *reverse, MA **head, MA **tail, const search_inputs &in);
// Merges a chunk list into the global list (head and tail, updated).
void MergeSort_MALists(MA *head, MA *tail, MA **global_head, MA **global_tail, const search_inputs &in);
