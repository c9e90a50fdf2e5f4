// sort.h -- sort criteria of -s and the merging of MA lists.
//
// Lists are ordered by decreasing key; the radix sort looks at the low 31
// bits of a key only. Chunk keys group the alignments of one chunk (or one
// chunk pair) so that grouped sorts move them as blocks.
#pragma once

#include <cstdint>

#include "run/settings.h"

// Criterion keys, by the unit digit of -s (0..8).
extern const ma_key_fn sort_key_table[9];
// Chunk keys, by the tens digit of -s; none (null) for 0..3.
extern const ma_key_fn chunk_key_table[9];
