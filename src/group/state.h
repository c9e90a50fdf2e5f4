// state.h -- the grouping state kept in each worker's feature record.
#pragma once

#include <cstdint>

#include "group/tree.h"

// Reset at the start of every grouping pass; empty again when it ends.
struct grouping_state {
  int64_t window; // window of the current pass, in text positions
  int64_t limit;  // alignments ending on the text before this have left the window
  ma_queue Q;     // alignments of the pass inside the window, by text_end
  avl_tree T;     // the same alignments, indexed by end diagonal
};

// A worker record's grouping state, empty, and its release.
grouping_state *create_grouping_state();
void release_grouping_state(grouping_state *g);
